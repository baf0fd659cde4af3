#!/usr/bin/env bash
# The readings in gtk-sni-tray, which shows a wide image 1:1: one image,
# named through the icon theme path; its menu opens on a right click.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 0 1280 40"
HOST_CLICK=3
HOST_ACTIVATE=1

host_up() { sni_tray_start || fail "gtk-sni-tray did not take the watcher name"; }
host_restart() {
  kill -9 "$SNI_TRAY_PID" 2>/dev/null
  wait "$SNI_TRAY_PID" 2>/dev/null
  wait_for 5 bus_lacks_name org.kde.StatusNotifierWatcher
  host_up
}

DESK_PANEL=none desk_start --wm || finish
host_up
host_suite image panel-sni-tray
finish
