#!/usr/bin/env bash
# A watcher that owns its name before it takes registrations loses the ones
# sent at once; the program notices its items are not listed and registers
# them again. Checked for the wide image and for tiles, with the program
# started before the watcher is ready and across a restart of the watcher.
# A watcher that answers every registration with an error, or never, leaves
# the program running and its items exported.
source "$(dirname "$0")/lib.sh"
DESK_PANEL=none desk_start || finish
TRE_BUS_NAME=io.github.trevanto.Trevanto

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
  wait_for 5 bus_lacks_name org.kde.StatusNotifierWatcher
}
listed() { sni items 2>/dev/null | grep -c /StatusNotifierItem; }
registrations() {
  gdbus call --session -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher \
    -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegistrationCount | tr -dc 0-9
}

for style in image tiles; do
  write_settings '[general]' "panelStyle=$style"
  # The program starts while the watcher cannot answer yet.
  watcher_up 1500
  tre_start
  # Every item there: the wide image is one item, tiles five at least.
  want=1; [ $style = tiles ] && want=5
  check 'wait_for 15 sh -c "[ \$(\"$PY\" \"$DESK_HERE/sni.py\" items | grep -c /StatusNotifierItem) -ge $want ]"' \
    "$style: started before the watcher was ready, the program has its $want item(s) listed"
  sleep 1
  n=$(listed)

  # The new watcher answers its first half second with UnknownObject.
  watcher_down
  watcher_up 500
  check 'wait_for 5 sh -c "[ \$(\"$PY\" \"$DESK_HERE/sni.py\" items | grep -c /StatusNotifierItem) = $n ]"' \
    "$style: the $n item(s) are listed again within 5 s by a watcher that was not ready at first"
  # Once listed, an item is not registered again and again.
  sleep 3
  check '[ "$(registrations)" = "$n" ]' "$style: each item registered once with the new watcher ($(registrations) for $n)"
  tre_stop "$TRE_PID"
  tre_wait_exit "$TRE_PID" 5
  check '[ "$EXIT_STATUS" = 0 ] && ! grep -q CRITICAL "$TRE_LOG"' \
    "$style: the program ends cleanly, with no critical warning on the way (status $EXIT_STATUS)"
  watcher_down
done

# Watchers that refuse every registration, or never answer one.
write_settings '[general]' panelStyle=tiles
for answer in error never; do
  WATCHER_ANSWER=$answer watcher_up 0
  tre_start
  wait_for 10 "gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetNameOwner $TRE_BUS_NAME >/dev/null 2>&1"
  owner=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetNameOwner $TRE_BUS_NAME | sed "s/[(',)]//g")
  sleep 4
  check 'tre_running $TRE_PID && [ -n "$owner" ] && sni props "$owner/StatusNotifierItem" | grep -q "^ToolTip=Trevanto / ."' \
    "a watcher answering $answer: the program runs, its item is exported with its reading"
  beat=$(sni heartbeat "$owner/StatusNotifierItem" 1)
  check '[ -n "$beat" ] && [ "$beat" -lt 400 ]' "a watcher answering $answer: the main loop answers (${beat} ms)"
  tre_stop "$TRE_PID"
  tre_wait_exit "$TRE_PID" 5
  check '[ "$EXIT_STATUS" = 0 ]' "a watcher answering $answer: the program ends cleanly (status $EXIT_STATUS)"
  watcher_down
done
finish
