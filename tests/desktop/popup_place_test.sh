#!/usr/bin/env bash
# Where the popup opens in a real Xfce session: with the panel at the top,
# bottom, left and right of the screen the popup opened from the panel is flush with the work area's edge on the
# panel's side and lies inside the work area.
#
# SHOT_DIR=DIR keeps a screenshot of the bottom-panel popup there.
source "$(dirname "$0")/lib.sh"
DESK_PANEL=none desk_start --wm || finish
source "$DESK_HERE/popup_lib.sh"

# The work area as "x y w h".
workarea() { xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}'; }

# Checks one panel placement: $1 edge, $2 monitor name, $3 the pointer's
# point in the panel strip ("x y"), $4 the monitor's left edge and width.
try_edge() {
  local edge=$1 output=$2 mx=$4 mw=$5
  local px py
  read -r px py <<<"$3"
  # The running panel follows its settings.
  local before
  before=$(workarea)
  set_panel "$edge" "$output"
  wait_for 10 "[ \"\$(workarea)\" != '$before' ] && [ \"\$(workarea)\" != '0 0 1280 800' ]" ||
    { fail "$edge: the work area did not follow the panel ($(workarea))"; return 1; }
  sleep 0.5  # the panel settles at its new place
  local item
  item=$(tre_item 20) || { fail "$edge: item not registered"; return 1; }
  read -r WX WY WW WH <<<"$(workarea)"
  # The work area on this monitor: the root's, cut to the monitor.
  [ "$WX" -lt "$mx" ] && { WW=$((WW - (mx - WX))); WX=$mx; }
  [ $((WX + WW)) -gt $((mx + mw)) ] && WW=$((mx + mw - WX))
  xdotool mousemove "$px" "$py"
  menu_click "$item" CPU || return 1
  wait_for 5 popup_geometry || { fail "$edge: no popup"; return 1; }
  sleep 0.5
  read -r X Y W H < <(popup_geometry)
  log "$edge${output:+ on $output}: work area $WX,$WY ${WW}x$WH, popup $X,$Y ${W}x$H"
  check "[ $X -ge $WX ] && [ $Y -ge $WY ] && [ $((X + W)) -le $((WX + WW)) ] && [ $((Y + H)) -le $((WY + WH)) ]" \
    "$edge: the popup lies inside the work area"
  case $edge in
    top) check "[ $Y = $WY ]" "top: its top edge is the work area's" ;;
    bottom) check "[ $((Y + H)) = $((WY + WH)) ]" "bottom: its bottom edge is the work area's" ;;
    left) check "[ $X = $WX ]" "left: its left edge is the work area's" ;;
    right) check "[ $((X + W)) = $((WX + WW)) ]" "right: its right edge is the work area's" ;;
  esac
  if [ "$edge" = bottom ] && [ -z "$output" ] && [ -n "${SHOT_DIR:-}" ]; then
    mkdir -p "$SHOT_DIR"
    shot "$SHOT_DIR/popup-bottom-panel.png" 1280x800+0+0
  fi
  xdotool key Escape
  wait_for 3 '! popup_geometry' || fail "$edge: Escape did not close the popup"
}

set_panel() {
  local p mode=0
  case $1 in top) p=11 ;; bottom) p=12 ;; left) p=5 mode=1 ;; right) p=1 mode=1 ;; esac
  # The harness's panel has neither property yet: -n makes them.
  xfconf-query -c xfce4-panel -p /panels/panel-1/mode -n -t uint -s $mode
  xfconf-query -c xfce4-panel -p /panels/panel-1/output-name -n -t string -s "${2:-}"
  xfconf-query -c xfce4-panel -p /panels/panel-1/position -t string -s "p=$p;x=0;y=0"
}

panel_config
panel_start || finish
wait_for 10 "[ \"\$(workarea)\" != '0 0 1280 800' ]" || fail "the panel reserves no space"
tre_start
tre_item 20 >/dev/null || { fail "item not registered"; finish; }

#       edge    monitor  pointer      monitor x, width
try_edge bottom ""       "1200 786"   0 1280
try_edge left   ""       "14 400"     0 1280
try_edge right  ""       "1266 600"   0 1280
try_edge top    ""       "640 14"     0 1280

finish
