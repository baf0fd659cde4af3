#!/usr/bin/env bash
# The readings in MATE's panel with its default layout and no settings
# file: the notification area applet owns the watcher and draws an item's
# label text crisply, so "auto" shows the text style there.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="640 0 640 24"
HOST_CLICK=3
# The applet draws an item's icon from pixel data only; the item library
# names a file.
HOST_TEXT_ICON=0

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
