#!/usr/bin/env bash
# The readings in LXQt's panel with its default configuration and no
# settings file: tiles at the panel's 22 px icon size, so that the tray
# shows them 1:1 instead of shrinking them.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 760 1280 40"
HOST_CLICK=3
# LXQt shows items in the order they register; after its restart the kept
# items register again all at once.
HOST_RESTART_ORDER=1

host_up() { lxqt_panel_start || { fail "LXQt's watcher did not appear"; finish; }; }
host_restart() {
  kill -9 "$LXQT_PANEL_PID" 2>/dev/null
  wait "$LXQT_PANEL_PID" 2>/dev/null
  wait_for 5 bus_lacks_name org.kde.StatusNotifierWatcher
  host_up
}

DESK_PANEL=none desk_start --wm || finish
host_up

# Tiles are drawn at the panel's icon size.
write_style ""
tre_start
tre_item 15 >/dev/null
wait_style tiles 15
item=$(our_items | head -n1 | cut -f1)
f=$(icon_file "$item")
check '[ "$(identify -format %wx%h "$f")" = 22x22 ]' "tile drawn at LXQt's 22 px icon size ($(identify -format %wx%h "$f"))"
kill -TERM "$TRE_PID"
tre_wait_exit "$TRE_PID" 5

host_suite tiles panel-lxqt
finish
