#!/usr/bin/env bash
# The readings in MATE's panel with its default layout and no settings
# file: the notification area applet owns the watcher and draws an item's
# label text crisply, so "auto" shows the text style there. It draws a
# label in place of the item's icon, so the program icon comes on an item
# without one, the text on the next.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="640 0 640 24"
HOST_CLICK=3
HOST_TEXT_ICON=1

host_up() { mate_panel_start || { fail "MATE's watcher did not appear"; finish; }; }
host_restart() {
  watcher_owner_kill
  # The panel starts its applet again by itself.
  wait_for 30 sni host-ready || { fail "MATE's notification area did not come back"; finish; }
}

DESK_PANEL=none desk_start || finish
host_up
host_suite text panel-mate
finish
