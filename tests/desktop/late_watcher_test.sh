#!/usr/bin/env bash
# A watcher that owns its name before it takes registrations loses the ones
# sent at once; the program notices its items are not listed and registers
# them again. Checked for the wide image and for tiles, across a restart of
# the watcher.
source "$(dirname "$0")/lib.sh"
DESK_PANEL=none desk_start || finish

WATCHER_PID=
watcher_up() {
  "$PY" "$DESK_HERE/late_watcher.py" "$1" >>"$DESK_DIR/watcher.log" 2>&1 &
  WATCHER_PID=$!
  desk_track $WATCHER_PID
  wait_for 10 bus_has_name org.kde.StatusNotifierWatcher || fail "the watcher did not take its name"
}
watcher_down() {
  kill -9 "$WATCHER_PID" 2>/dev/null
  wait "$WATCHER_PID" 2>/dev/null
  wait_for 5 sh -c '! gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true'
}
listed() { sni items 2>/dev/null | grep -c tre_vanto; }
registrations() {
  gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
    -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegistrationCount | tr -dc 0-9
}

mkdir -p "$XDG_CONFIG_HOME/Trevanto"
for style in image tiles; do
  printf '[general]\npanelStyle=%s\n' "$style" >"$XDG_CONFIG_HOME/Trevanto/settings.conf"
  watcher_up 0
  tre_start
  tre_item 15 >/dev/null || { fail "item not registered ($style)"; continue; }
  # Every item there and settled: the wide image is one item, tiles five at least.
  want=1; [ $style = tiles ] && want=5
  wait_for 15 sh -c "[ \$(\"$PY\" \"$DESK_HERE/sni.py\" items | grep -c tre_vanto) -ge $want ]" ||
    fail "$style: fewer than $want items before the restart"
  sleep 1
  n=$(listed)

  # The new watcher answers its first half second with UnknownObject.
  watcher_down
  watcher_up 500
  check 'wait_for 5 sh -c "[ \$(\"$PY\" \"$DESK_HERE/sni.py\" items | grep -c tre_vanto) = $n ]"' \
    "$style: the $n item(s) are listed again within 5 s by a watcher that was not ready at first"
  # Once listed, an item is not registered again and again.
  sleep 3
  check '[ "$(registrations)" = "$n" ]' "$style: each item registered once with the new watcher ($(registrations) for $n)"
  tre_stop "$TRE_PID"
  tre_wait_exit "$TRE_PID" 5
  watcher_down
done
finish
