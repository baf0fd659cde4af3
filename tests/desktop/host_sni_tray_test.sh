#!/usr/bin/env bash
# The readings in gtk-sni-tray, which shows a wide image 1:1: one image,
# named through the icon theme path; its menu opens on a right click.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 0 1280 40"
HOST_CLICK=3

TRAY_PID=
host_up() {
  gtk-sni-tray-standalone --watcher --top --size 28 >>"$DESK_DIR/sni-tray.log" 2>&1 &
  TRAY_PID=$!
  desk_track $TRAY_PID
  wait_for 20 bus_has_name org.kde.StatusNotifierWatcher || fail "gtk-sni-tray did not take the watcher name"
}
host_restart() {
  kill -9 "$TRAY_PID" 2>/dev/null
  wait "$TRAY_PID" 2>/dev/null
  wait_for 5 sh -c '! gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true'
  host_up
}

DESK_PANEL=none desk_start --wm || finish
host_up
# After a restart of gtk-sni-tray the item is lost for good in about half
# the runs and never comes back (seen over 35 s); the re-registration with
# the new watcher seems to fail and is not tried again.
HOST_RESTART_KNOWN_LOSS="gtk-sni-tray: the item does not re-register with the new watcher"
host_suite image panel-sni-tray
finish
