#!/usr/bin/env bash
# The readings in Cinnamon's bottom panel through XApp's StatusNotifier
# watcher, with no settings file: tiles, drawn at the panel's 24 px icons.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 760 1280 40"
HOST_CLICK=3
export FIND_TOLERANCE=24
# After its watcher restarts, the kept items register again all at once and
# show in that order.
HOST_RESTART_ORDER=1

host_up() { cinnamon_start || { fail "Cinnamon's watcher did not appear"; finish; }; }
host_restart() {
  kill -9 "$SN_WATCHER_PID" 2>/dev/null
  wait "$SN_WATCHER_PID" 2>/dev/null
  wait_for 5 bus_lacks_name org.kde.StatusNotifierWatcher
  sn_watcher_start || fail "XApp's watcher did not come back"
}

DESK_PANEL=none desk_start || finish
gnome_prepare || { fail "no private system bus for Cinnamon"; finish; }
host_up

# Tiles are drawn at the panel's 24 px icon size.
write_style ""
tre_start
tre_item 15 >/dev/null
wait_style tiles 15
item=$(our_items | head -n1 | cut -f1)
f=$(icon_file "$item")
check '[ "$(identify -format %wx%h "$f")" = 24x24 ]' "tile drawn at Cinnamon's 24 px icons ($(identify -format %wx%h "$f"))"
kill -TERM "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
# The watcher keeps showing the items of a program that left for a while.
host_restart

host_suite tiles panel-cinnamon
finish
