#!/usr/bin/env bash
# Apply with a new language on the settings page starts the program again in
# place, in that language, even while every CPU is busy; Apply without a
# change does nothing.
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

# Scroll to the end of the page, open the language list, pick Deutsch (the
# seventh language after Automatic) and press Apply.
for _ in 1 2 3 4 5 6 7 8; do pop_click 200 200 5; done
sleep 0.3
pop_click 160 323
sleep 0.5
for _ in 1 2 3 4 5 6 7; do xdotool key Down; done
xdotool key Return
sleep 0.3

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
sni menu "$item" | cut -f3 >"$DESK_DIR/menu"
check 'grep -qxF "$(de tab.settings)" "$DESK_DIR/menu" && grep -qxF "$(de quit)" "$DESK_DIR/menu"' \
  "the menu is in German ($(tr '\n' '|' <"$DESK_DIR/menu"))"

# Apply with the language unchanged does nothing.
bus_name=${item%%/*}
popup_open "$item" "$(de tab.settings)" || finish
before=$(sha1sum "$CONF")
for _ in 1 2 3 4 5 6 7 8; do pop_click 200 200 5; done
pop_click 209 535
sleep 2
check '[ "$(sni find tre-vanto)" = "$item" ]' "Apply without a change keeps the running program"
check '[ "$(sha1sum "$CONF")" = "$before" ]' "Apply without a change writes nothing"
finish
