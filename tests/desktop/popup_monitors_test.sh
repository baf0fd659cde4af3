#!/usr/bin/env bash
# Two monitors side by side (Xorg's dummy driver, two outputs of 1280 x 800)
# with the Xfce panel at the bottom of the second: the popup opened from the
# panel there lies on that monitor, its bottom edge on the panel's top; one
# opened with the pointer on the first monitor stays on the first.
#
# SHOT_DIR=DIR keeps a screenshot of the second-monitor popup there.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/popup_lib.sh"
# The session's bus and files; the X server is the one made below.
DESK_PANEL=none desk_start || finish

cat >"$DESK_DIR/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 800
  EndSubSection
EndSection
CONF
mkdir -p "$DESK_DIR/xorg.conf.d"
exec 3>"$DESK_DIR/xorg-display"
Xorg -config "$DESK_DIR/xorg.conf" -configdir "$DESK_DIR/xorg.conf.d" -noreset -nolisten tcp -displayfd 3 \
  -logfile "$DESK_DIR/xorg.log" -novtswitch -keeptty -sharevts >"$DESK_DIR/xorg-out.log" 2>&1 &
desk_track $!
exec 3>&-
wait_for 20 test -s "$DESK_DIR/xorg-display" || { fail "Xorg did not start"; finish; }
export DISPLAY=:$(head -n1 "$DESK_DIR/xorg-display")
xrandr --newmode 1280x800 83.50 1280 1352 1480 1680 800 803 809 831 -hsync +vsync
xrandr --addmode DUMMY0 1280x800
xrandr --addmode DUMMY1 1280x800
xrandr --output DUMMY0 --mode 1280x800 --pos 0x0 --output DUMMY1 --mode 1280x800 --pos 1280x0
check '[ "$(xrandr --listmonitors | head -n1)" = "Monitors: 2" ]' "two monitors: $(xrandr --listmonitors | tail -n +2 | tr -s ' ' | tr '\n' ';')"

xfwm4 --compositor=off >"$DESK_DIR/xfwm4.log" 2>&1 &
desk_track $!
wait_for 10 sh -c 'xprop -root _NET_WORKAREA | grep -q "="' || { fail "no work area from xfwm4"; finish; }
panel_config
panel_start || finish
workarea() { xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}'; }
# The running panel follows its settings: the bottom of the second monitor.
xfconf-query -c xfce4-panel -p /panels/panel-1/output-name -n -t string -s DUMMY1
xfconf-query -c xfce4-panel -p /panels/panel-1/position -t string -s "p=12;x=0;y=0"
# xfwm4's one work area for both monitors leaves that panel out (the root's
# bottom edge is not all panel); its window and strut say where it is.
panel_top() {
  local w
  for w in $(xdotool search --class xfce4-panel 2>/dev/null); do
    xprop -id "$w" _NET_WM_STRUT_PARTIAL | grep -q '= 0, 0, 0, [1-9]' || continue
    xwininfo -id "$w" | awk '/Absolute upper-left Y/ {print $NF}'
    return 0
  done
  return 1
}
wait_for 10 panel_top || { fail "the panel reserves no strut at the bottom of the second monitor"; finish; }
sleep 0.5
PANEL_TOP=$(panel_top)
log "work area $(workarea), the panel's top at $PANEL_TOP"

tre_start
item=$(tre_item 20) || { fail "item not registered"; finish; }

# $1 the case, $2 $3 the pointer, $4 the left edge of its monitor.
try_point() {
  local name=$1 px=$2 py=$3 mx=$4 X Y W H
  xdotool mousemove "$px" "$py"
  menu_click "$item" CPU || return 1
  wait_for 5 popup_geometry || { fail "$name: no popup"; return 1; }
  sleep 0.5
  read -r X Y W H < <(popup_geometry)
  log "$name: pointer $px,$py, popup $X,$Y ${W}x$H"
  check "[ $X -ge $mx ] && [ $((X + W)) -le $((mx + 1280)) ]" "$name: the popup ($X..$((X + W))) lies on the monitor at $mx"
  check "[ $X -le $px ] && [ $px -le $((X + W)) ]" "$name: it is next to the pointer"
  if [ "$name" = panel ]; then
    check "[ $((Y + H)) = $PANEL_TOP ]" "panel: its bottom edge ($((Y + H))) is on the panel's top ($PANEL_TOP)"
    [ -n "${SHOT_DIR:-}" ] && { mkdir -p "$SHOT_DIR"; shot "$SHOT_DIR/popup-second-monitor.png"; }
  fi
  xdotool key Escape
  wait_for 3 '! popup_geometry' || fail "$name: Escape did not close the popup"
}

#         case    pointer    monitor x
try_point panel   2400 786   1280
try_point first   300 400    0
finish
