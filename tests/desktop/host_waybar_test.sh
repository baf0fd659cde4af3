#!/usr/bin/env bash
# The readings in Waybar's tray under sway: one image as pixel data, drawn
# as high as the tray's icons so that it is shown 1:1. Waybar sends Activate
# with a point relative to the item: the popup opens at the pointer. sway refuses to
# run as root, so the whole session runs as an unprivileged user; sway runs
# as a window inside Xvfb, so that screenshots and clicks reach it.
HOST_USER=${HOST_USER:-65534}
[ "$(id -u)" = 0 ] || unset HOST_USER
export HOST_USER
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 0 1280 40"
HOST_CLICK=3
HOST_ACTIVATE=1

SWAY_PID=
host_up() {
  GDK_BACKEND=wayland WLR_BACKENDS=x11 WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    sway -c "$XDG_CONFIG_HOME/sway/config" >>"$DESK_DIR/sway.log" 2>&1 &
  SWAY_PID=$!
  desk_track $SWAY_PID
  wait_for 30 sni host-ready || { fail "Waybar's tray did not come up"; finish; }
}
host_restart() {
  kill -9 "$SWAY_PID" 2>/dev/null
  wait "$SWAY_PID" 2>/dev/null
  # Waybar, sway's child, leaves with its display.
  wait_for 5 bus_lacks_name org.kde.StatusNotifierWatcher
  host_up
}

DESK_PANEL=none desk_start || finish
mkdir -p "$XDG_CONFIG_HOME/sway" "$XDG_CONFIG_HOME/waybar"
cat >"$XDG_CONFIG_HOME/sway/config" <<CONF
bar {
  swaybar_command waybar
}
output * bg #202830 solid_color
CONF
# Debian's own settings for the bar, with the tray as its only module.
cat >"$XDG_CONFIG_HOME/waybar/config" <<CONF
{ "layer": "top", "height": 30, "modules-right": ["tray"], "tray": { "spacing": 10 } }
CONF
host_up

host_suite image panel-waybar
finish
