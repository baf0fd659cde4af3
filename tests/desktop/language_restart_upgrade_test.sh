#!/usr/bin/env bash
# The restart after a language change where the obvious program to run again
# is not there: the executable was replaced by an upgrade while the program
# ran, or $APPIMAGE names a file that cannot be run (no execute bit, not a
# program at all) or a directory. Each time the same process starts again in
# the new language.
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/popup_lib.sh"
desk_start || finish
tsv=$here/../../src/config/i18n/de.tsv
de() { awk -F'\t' -v k="$1" '$1 == k { print $2 }' "$tsv"; }

# The program runs from a copy of its own, which the upgrade replaces.
BIN=$DESK_DIR/bin/Trevanto
mkdir -p "$DESK_DIR/bin" "$DESK_DIR/appdir"
cp "$TREVANTO_BINARY" "$BIN"
printf 'not a program\n' >"$DESK_DIR/plain"
cp "$DESK_DIR/plain" "$DESK_DIR/script"
chmod 0644 "$DESK_DIR/plain"
chmod 0755 "$DESK_DIR/script"
TREVANTO_BINARY=$BIN

# Picks Deutsch on the settings page and applies it (as a person does).
choose_german() {
  popup_open "$1" Settings || return 1
  for _ in 1 2 3 4 5 6 7 8; do pop_click 200 200 5; done
  desk_pause 0.3
  pop_click 160 363
  desk_pause 0.5
  # Deutsch: the fifth language after Automatic, by the languages' own names.
  for _ in 1 2 3 4 5; do xdotool key Down; done
  xdotool key Return
  desk_pause 0.3
  pop_click 209 535
}

#     case        environment
cases=(
  "upgrade     -"
  "plain       APPIMAGE=$DESK_DIR/plain"
  "script      APPIMAGE=$DESK_DIR/script"
  "directory   APPIMAGE=$DESK_DIR/appdir"
)
for c in "${cases[@]}"; do
  read -r name env <<<"$c"
  write_settings
  [ "$env" = - ] && env=
  tre_start $env
  item=$(tre_item 10) || { fail "$name: item not registered"; continue; }
  bus_name=${item%%/*}
  if [ "$name" = upgrade ]; then
    cp "$BIN" "$BIN.new"
    printf 'x' >>"$BIN.new" # a different file, still the same program
    mv "$BIN.new" "$BIN"
    check '[[ "$(readlink /proc/$TRE_PID/exe)" == *" (deleted)" ]]' "$name: the running executable was replaced"
  fi
  choose_german "$item" || { tre_stop "$TRE_PID"; tre_wait_exit; continue; }
  new_item() { local i; i=$(sni find tre-vanto 2>/dev/null) && [ -n "$i" ] && [ "${i%%/*}" != "$bus_name" ]; }
  check 'wait_for 15 new_item' "$name: the program registered again after the restart"
  check 'tre_running $TRE_PID' "$name: the same process runs on"
  item=$(sni find tre-vanto)
  sni menu "$item" | cut -f3 >"$DESK_DIR/menu"
  check 'grep -qxF "$(de quit)" "$DESK_DIR/menu"' "$name: the menu is in German ($(tr '\n' '|' <"$DESK_DIR/menu"))"
  [ "$name" = upgrade ] &&
    check '[ "$(readlink /proc/$TRE_PID/exe)" = "$BIN" ]' "$name: the new executable runs ($(readlink /proc/$TRE_PID/exe))"
  tre_stop "$TRE_PID"
  tre_wait_exit "$TRE_PID" 5
done
finish
