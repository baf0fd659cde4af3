#!/usr/bin/env bash
# A StatusNotifier watcher whose process is gone by the time the program
# looks it up in /proc (the bus names the pid that connected, which has
# exited): the program takes the host for an unknown one and shows its item
# there, whether the watcher was there before the start or came later.
source "$(dirname "$0")/lib.sh"
DESK_PANEL=none desk_start || finish

WATCHER_PID=
watcher_up() {
  rm -f "$DESK_DIR/watcher.pid"
  "$PY" "$DESK_HERE/late_watcher.py" 0 "$DESK_DIR/watcher.pid" >>"$DESK_DIR/watcher.log" 2>&1 &
  wait "$!"
  wait_for 10 test -s "$DESK_DIR/watcher.pid" || { fail "the watcher did not start"; return 1; }
  WATCHER_PID=$(cat "$DESK_DIR/watcher.pid")
  desk_track "$WATCHER_PID"
  wait_for 10 bus_has_name org.kde.StatusNotifierWatcher || { fail "the watcher did not take its name"; return 1; }
  owner_pid=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetConnectionUnixProcessID org.kde.StatusNotifierWatcher | tr -dc 0-9)
  check '[ -n "$owner_pid" ] && [ "$owner_pid" != "$WATCHER_PID" ] && [ ! -e /proc/$owner_pid ]' \
    "the bus names a gone process ($owner_pid) as the watcher's owner"
}
watcher_down() {
  kill -9 "$WATCHER_PID" 2>/dev/null
  wait_for 5 bus_lacks_name org.kde.StatusNotifierWatcher
}
listed() { sni items 2>/dev/null | grep -c /StatusNotifierItem; }

# Before the start.
watcher_up || finish
tre_start
check 'wait_for 15 "[ \$(listed) -ge 1 ]"' "started with the gone watcher's owner, the item is listed"
check 'tre_running $TRE_PID' "the program runs"

# Appearing while the program runs.
watcher_down
watcher_up || finish
check 'wait_for 15 "[ \$(listed) -ge 1 ]"' "a gone watcher's owner appearing later gets the item too"
beat=$(sni heartbeat "$(sni find tre-vanto)" 1)
check '[ -n "$beat" ] && [ "$beat" -lt 400 ]' "the main loop answers (${beat} ms)"
tre_stop "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
check '[ "$EXIT_STATUS" = 0 ]' "the program ends cleanly (status $EXIT_STATUS)"
watcher_down
finish
