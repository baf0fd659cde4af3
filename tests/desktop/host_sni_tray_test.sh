#!/usr/bin/env bash
# The readings in gtk-sni-tray, which shows a wide image 1:1: one image,
# named through the icon theme path; its menu opens on a right click.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 0 1280 40"
HOST_CLICK=3

TRAY_PID=
host_up() {
  local try
  for try in 1 2 3; do
    gtk-sni-tray-standalone --watcher --top --size 28 >>"$DESK_DIR/sni-tray.log" 2>&1 &
    TRAY_PID=$!
    desk_track $TRAY_PID
    # Under load the tray's own host sometimes asks its watcher before that
    # is ready, and the tray exits: start it again.
    wait_for 20 sni host-ready && kill -0 "$TRAY_PID" 2>/dev/null && return 0
    log "gtk-sni-tray did not come up (try $try)"
    kill -9 "$TRAY_PID" 2>/dev/null
    wait "$TRAY_PID" 2>/dev/null
  done
  fail "gtk-sni-tray did not take the watcher name"
}
host_restart() {
  kill -9 "$TRAY_PID" 2>/dev/null
  wait "$TRAY_PID" 2>/dev/null
  wait_for 5 sh -c '! gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true'
  host_up
}

DESK_PANEL=none desk_start --wm || finish
host_up
host_suite image panel-sni-tray
finish
