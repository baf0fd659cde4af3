#!/usr/bin/env bash
# Apply appears once a new language is chosen on the settings page and
# starts the program again in place, in that language, even while every CPU
# is busy; the new program opens Settings again.
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/popup_lib.sh"
desk_start || finish
CONF=$(settings_file)
tsv=$here/../../src/config/i18n/de.tsv
de() { awk -F'\t' -v k="$1" '$1 == k { print $2 }' "$tsv"; }

# Instances of the program in this session (other sessions may run theirs).
instances() {
  local n=0 p
  for p in $(pgrep -x Trevanto); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" && n=$((n + 1))
  done
  echo $n
}

tre_start
item=$(tre_item 10) || { fail "item not registered"; finish; }
bus_name=${item%%/*}
popup_open "$item" Settings || finish

# Nothing is pending: no Apply button yet.
shot "$DESK_DIR/before.png"
# Scroll to the end of the page, open the language list, pick Deutsch (the
# fifth language after Automatic by name) and press the button that appears.
for _ in 1 2 3 4 5 6 7 8; do pop_click 200 200 5; done
sleep 0.3
shot "$DESK_DIR/scrolled.png"
pop_click 160 ${LANG_Y:-363}
sleep 0.5
for _ in 1 2 3 4 5; do xdotool key Down; done
xdotool key Return
sleep 0.3
shot "$DESK_DIR/pending.png"

busy=()
for _ in $(seq "$(nproc)"); do
  sh -c 'while :; do :; done' &
  busy+=($!)
  desk_track $!
done
pop_click 209 535

new_item() { local i; i=$(sni find tre-vanto 2>/dev/null) && [ -n "$i" ] && [ "${i%%/*}" != "$bus_name" ]; }
wait_for 20 new_item
for p in "${busy[@]}"; do kill "$p" 2>/dev/null; done

check 'grep -qx language=de "$CONF"' "the new language is saved"
check 'new_item' "the program registered again after the restart"
item=$(sni find tre-vanto)
sleep 5
check '[ "$(instances)" = 1 ]' "exactly one instance runs 5 s later ($(instances))"
check 'kill -0 $TRE_PID' "the instance is the same process, started again in place"
check '[ "$(cat "$LOCK")" = "$TRE_PID" ]' "the lock names the running instance"
check 'popup_geometry' "the popup opened again after the restart"
read -r POP_X POP_Y POP_W POP_H < <(popup_geometry)
check '[ "$POP_H" -ge 580 ]' "on the settings page (${POP_W}x${POP_H})"
shot "$DESK_DIR/german_settings.png" "${POP_W}x${POP_H}+${POP_X}+${POP_Y}"
[ -n "${SHOT_DIR:-}" ] && cp "$DESK_DIR"/*.png "$SHOT_DIR/"
xdotool key Escape
sni menu "$item" | cut -f3 >"$DESK_DIR/menu"
check 'grep -qxF "$(de tab.settings)" "$DESK_DIR/menu" && grep -qxF "$(de quit)" "$DESK_DIR/menu"' \
  "the menu is in German ($(tr '\n' '|' <"$DESK_DIR/menu"))"

finish
