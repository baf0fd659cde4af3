#!/usr/bin/env bash
# The readings in KDE Plasma's system tray (kded5 owns the watcher,
# plasmashell draws the tray): tiles by default, drawn at the tray's 22 px
# cells and named by file path, in settings order.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="600 740 680 60"
HOST_CLICK=3
HOST_ACTIVATE=1
HOST_SETTLE=0.3
HOST_SHOTS=5   # Plasma cross-fades from one icon to the next

export XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 QT_QPA_PLATFORM=xcb
# Screenshots of the root window need windows that are not redirected.
export KWIN_COMPOSE=N
KDED_PID=
PLASMA_PID=
host_up() {
  kded5 >>"$DESK_DIR/kded.log" 2>&1 &
  KDED_PID=$!
  desk_track $KDED_PID
  plasmashell >>"$DESK_DIR/plasma.log" 2>&1 &
  PLASMA_PID=$!
  desk_track $PLASMA_PID
  wait_for 90 sni host-ready || { fail "Plasma's tray did not come up"; finish; }
}
host_restart() {
  kill -9 "$PLASMA_PID" "$KDED_PID" 2>/dev/null
  wait "$PLASMA_PID" "$KDED_PID" 2>/dev/null
  wait_for 5 bus_lacks_name org.kde.StatusNotifierWatcher
  host_up
}

DESK_PANEL=none desk_start || finish
kbuildsycoca5 --noincremental >"$DESK_DIR/sycoca.log" 2>&1
kwin_x11 >"$DESK_DIR/kwin.log" 2>&1 &
desk_track $!
# plasmashell gives up without the activity manager.
/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd >"$DESK_DIR/kamd.log" 2>&1 &
desk_track $!
wait_for 20 bus_has_name org.kde.ActivityManager || fail "no activity manager"
host_up
sleep 8   # the tray finishes loading after its host has registered

host_suite tiles panel-plasma
finish
