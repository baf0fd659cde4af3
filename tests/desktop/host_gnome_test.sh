#!/usr/bin/env bash
# The readings in GNOME Shell with Debian's AppIndicator extension (46),
# which cannot show a wide image: the program icon with the readings as the
# label text. GNOME Shell needs a system bus; it gets a private one on a
# private /run/dbus.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 0 1920 32"
HOST_CLICK=1
export FIND_TOLERANCE=24

host_up() { gnome_shell_start || { fail "GNOME Shell's watcher did not appear"; finish; }; }
host_restart() {
  kill -9 "$GNOME_SHELL_PID" 2>/dev/null
  wait "$GNOME_SHELL_PID" 2>/dev/null
  wait_for 5 bus_lacks_name org.kde.StatusNotifierWatcher
  host_up
}

DESK_SCREEN=1920x1080 DESK_PANEL=none desk_start || finish
gnome_prepare || { fail "no private system bus for GNOME Shell"; finish; }
host_up

host_suite text panel-gnome
finish
