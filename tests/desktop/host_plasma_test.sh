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

# The popup as a user opens it: a click on the first tile opens Plasma's menu
# above the bottom panel, a click on its first entry (CPU) the popup, next
# to the item and with its bottom edge on the panel's top.
source "$DESK_HERE/popup_lib.sh"
popup_from_item() {
  write_style ""
  tre_start
  tre_item 15 >/dev/null || { fail "popup: item not registered"; return; }
  wait_tiles
  sleep 1
  locate_items "$DESK_DIR/shot-popup.png" >"$DESK_DIR/located3" || { fail "popup: the tiles are not found"; return; }
  local x item y f w h ix iy before win menu=
  read -r x item _ y _ <"$DESK_DIR/located3"
  f=$(icon_file "$item")
  w=$(identify -format %w "$f"); h=$(identify -format %h "$f")
  ix=$((x + w / 2)) iy=$((y + h / 2))
  # The right click brings the menu; the primary one opens the popup itself,
  # which the host tests check on their own.
  before=$(xdotool search --onlyvisible --name '' 2>/dev/null | sort)
  xdotool mousemove "$ix" "$iy" click 3
  local X Y WIDTH HEIGHT SCREEN WINDOW
  menu_window() {
    for win in $(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name '' 2>/dev/null | sort)); do
      eval "$(xdotool getwindowgeometry --shell "$win")"
      [ "$HEIGHT" -gt 100 ] && { menu=$win; return 0; }
    done
    return 1
  }
  wait_for 5 menu_window || { fail "popup: the item's menu did not open"; return; }
  sleep 0.5  # Plasma fades the menu in
  shot "$SHOT_DIR/panel-plasma-item-menu.png"
  log "the item at ($ix,$iy), its menu at ($X,$Y) ${WIDTH}x$HEIGHT"
  xdotool mousemove $((X + 40)) $((Y + 20)) click 1
  wait_for 5 popup_geometry || { fail "popup: the menu's first entry opened no popup"; return; }
  sleep 0.5
  local PX PY PW PH WX WY WW WH
  read -r PX PY PW PH < <(popup_geometry)
  read -r WX WY WW WH <<<"$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3, $4}')"
  shot "$SHOT_DIR/panel-plasma-popup.png"
  log "work area $WX,$WY ${WW}x$WH, popup $PX,$PY ${PW}x$PH"
  check "[ $((WY + WH)) -lt 800 ]" "the bottom panel ends the work area at y = $((WY + WH))"
  check "[ $((PY + PH)) = $((WY + WH)) ]" "the popup's bottom edge ($((PY + PH))) is on the panel's top"
  check "[ $PX -le $ix ] && [ $ix -le $((PX + PW)) ] && [ $((PX + PW)) -le $((WX + WW)) ]" \
    "the popup ($PX..$((PX + PW))) is next to the item (x = $ix), inside the work area"
  xdotool key Escape
  wait_for 3 '! popup_geometry' || fail "popup: Escape did not close it"
  tre_stop "$TRE_PID"
  tre_wait_exit "$TRE_PID" 5
}
popup_from_item
finish
