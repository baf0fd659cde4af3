#!/usr/bin/env bash
# The readings in an XEmbed-only tray (trayer), with no StatusNotifier watcher
# on the bus: every reading once as a tray icon of the program's own, in
# settings order, its tile drawn square at the tray's size; hovering shows a
# tooltip, a primary click opens the popup next to the icon and a second one
# closes it, a secondary click opens the menu there. A watcher that appears
# takes over (the tray icons go); when it vanishes they come back, as they do
# when the tray itself restarts.
#
# SHOT_DIR=DIR keeps the screenshots there.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/popup_lib.sh"
SHOT_DIR=${TREVANTO_SHOT_DIR:-$DESK_DIR/shots}
mkdir -p "$SHOT_DIR"
DESK_PANEL=none desk_start --wm || finish
trayer_start || finish

# Memory first and the bars last: not the default order.
off=()
for k in temperature gpuPercent swapUsed diskSpeed; do off+=("$k=false"); done
write_settings '[general]' panelStyle=tiles '[items]' memoryFree=true cpuPercent=true networkSpeed=true \
  cpuBars=true "${off[@]}"
WANT="memoryFree cpuPercent networkSpeed cpuBars "
tre_start

# The program's own tray icons, left to right: "X Y W H KIND" lines. Their
# windows are classed "trevanto-<position>-<reading>"; the indicator
# library's own fallback icon, while there is one, is classed "Trevanto".
our_icons() {
  local w X Y WIDTH HEIGHT SCREEN WINDOW kind
  for w in $(xdotool search --onlyvisible --classname '^trevanto-[0-9]+-' 2>/dev/null); do
    kind=$(xprop -id "$w" WM_CLASS 2>/dev/null | sed -n 's/.*= "trevanto-[0-9]*-\([A-Za-z]*\)".*/\1/p')
    eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)" || continue
    echo "$X $Y $WIDTH $HEIGHT $kind"
  done | sort -n
}
kinds() { our_icons | awk '{printf "%s ", $5}'; }
icons_shown() { [ "$(kinds)" = "$WANT" ]; }
no_icons() { [ -z "$(our_icons)" ]; }
icon_of() { our_icons | awk -v k="$1" '$5 == k'; }

# The drawn tile inside an icon's window of a screenshot: the box of its
# dark backing ("W H" and its left and top in the window) and how many of
# its pixels are text or bars (bright against the backing).
tile_box() {
  "$PY" - "$@" <<'PY'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
shot, x0, y0, w, h = sys.argv[1], *map(int, sys.argv[2:6])
pb = GdkPixbuf.Pixbuf.new_from_file(shot)
n, stride, px = pb.get_n_channels(), pb.get_rowstride(), pb.get_pixels()
def at(x, y):
    o = y * stride + x * n
    return px[o], px[o + 1], px[o + 2]
dark = [(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w) if max(at(x, y)) < 90]
if not dark:
    print("0 0 0 0 0"); sys.exit()
l, r = min(p[0] for p in dark), max(p[0] for p in dark)
t, b = min(p[1] for p in dark), max(p[1] for p in dark)
ink = sum(1 for y in range(t, b + 1) for x in range(l, r + 1) if max(at(x, y)) > 120)
print(r - l + 1, b - t + 1, l - x0, t - y0, ink)
PY
}

wait_for 20 icons_shown
check icons_shown "every reading once as the program's own tray icon, in settings order ($(kinds))"
# A tick or two later, so that every tile shows a measured reading.
desk_pause 2.5
our_icons >"$DESK_DIR/icons"
shot "$DESK_DIR/tray.png"
cp "$DESK_DIR/tray.png" "$SHOT_DIR/xembed-tray.png"
while read -r x y w h kind; do
  read -r bw bh bx by ink < <(tile_box "$DESK_DIR/tray.png" "$x" "$y" "$w" "$h")
  # Text fills a good part of a tile; bars may stand 1 px high on an idle machine.
  min_ink=25
  [ "$kind" = cpuBars ] && min_ink=2
  check '[ "$y" -lt 28 ] && [ "$bw" = "$bh" ] && [ "$bw" -ge 20 ] && [ "$bw" -le "$w" ] && [ "$ink" -ge $min_ink ]' \
    "$kind: a square tile in the tray ($w x $h window at $x,$y; tile $bw x $bh at +$bx+$by, $ink ink pixels)"
done <"$DESK_DIR/icons"

read -r mx my mw mh _ < <(icon_of memoryFree)
read -r cx cy cw ch _ < <(icon_of cpuPercent)

# Hovering shows the tooltip next to the icon.
tooltip_shown() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$TRE_PID" 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q TOOLTIP && return 0
  done
  return 1
}
xdotool mousemove $((cx + cw / 2)) $((cy + ch / 2))
check 'wait_for 5 tooltip_shown' "hovering the CPU icon shows its tooltip"
shot "$DESK_DIR/tooltip.png"
cp "$DESK_DIR/tooltip.png" "$SHOT_DIR/xembed-tray-tooltip.png"

# A primary click opens the popup next to the icon: below the tray, across
# the icon's column. A second click closes it.
xdotool mousemove $((mx + mw / 2)) $((my + mh / 2)) click 1
if wait_for 5 popup_geometry; then
  desk_pause 0.5
  read -r POP_X POP_Y POP_W POP_H < <(popup_geometry)
  shot "$DESK_DIR/popup.png"
  cp "$DESK_DIR/popup.png" "$SHOT_DIR/xembed-tray-popup.png"
  check '[ "$POP_Y" -ge 28 ] && [ "$POP_Y" -le 40 ] && [ "$POP_X" -le $((mx + mw / 2)) ] && [ $((POP_X + POP_W)) -ge $((mx + mw / 2)) ]' \
    "the popup opens next to the memory icon (at $POP_X,$POP_Y, $POP_W wide; icon at $mx)"
  # The memory icon opens the Memory page. The popup is the window of
  # class Trevanto (the icons are classed trevanto-N-kind) and is named for
  # its page.
  names=$(for w in $(xdotool search --onlyvisible --class '^Trevanto$' 2>/dev/null); do xdotool getwindowname "$w"; done)
  check 'grep -qx Memory <<<"$names"' "the popup shows the Memory page ($(echo $names))"
  xdotool mousemove $((mx + mw / 2)) $((my + mh / 2)) click 1
  check 'wait_for 5 "! popup_geometry"' "a second click on the icon closes the popup"
else
  fail "a primary click on the memory icon opens no popup"
fi

# A secondary click pops up the menu at the icon.
menu_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$TRE_PID" 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q POPUP_MENU && { echo "$w"; return 0; }
  done
  return 1
}
xdotool mousemove $((cx + cw / 2)) $((cy + ch / 2)) click 3
if wait_for 5 menu_window; then
  desk_pause 0.3
  eval "$(xdotool getwindowgeometry --shell "$(menu_window)")"
  shot "$DESK_DIR/menu.png"
  cp "$DESK_DIR/menu.png" "$SHOT_DIR/xembed-tray-menu.png"
  check '[ "$Y" -ge 20 ] && [ "$Y" -le 40 ] && [ "$X" -le $((cx + cw)) ] && [ $((X + WIDTH)) -ge "$cx" ]' \
    "a right click opens the menu at the CPU icon (at $X,$Y; icon at $cx)"
  xdotool key Escape
  check 'wait_for 5 "! menu_window"' "Escape closes the menu"
else
  fail "a right click on the CPU icon opens no menu"
fi
xdotool mousemove 640 400

# A watcher appears: its StatusNotifier items take over and the tray icons
# go. It vanishes: they come back, each reading once.
"$PY" "$DESK_HERE/late_watcher.py" 0 >"$DESK_DIR/watcher.log" 2>&1 &
WATCHER_PID=$!
desk_track $WATCHER_PID
wait_for 10 bus_has_name org.kde.StatusNotifierWatcher || fail "the watcher did not take its name"
wait_for 10 no_icons
check no_icons "with a watcher the tray icons go ($(kinds))"
check 'tre_item 10 >/dev/null' "with a watcher the item registers there"
kill "$WATCHER_PID" 2>/dev/null
wait "$WATCHER_PID" 2>/dev/null
wait_for 5 bus_lacks_name org.kde.StatusNotifierWatcher
wait_for 10 icons_shown
check icons_shown "the watcher gone, every reading is back once, in order ($(kinds))"

# The tray goes: the program runs on, showing nothing. It comes back: so do
# the icons.
kill "$TRAYER_PID" 2>/dev/null
wait "$TRAYER_PID" 2>/dev/null
wait_for 5 '! tray_owned'
desk_pause 2.5
check 'tre_running "$TRE_PID"' "without any tray the program runs on"
trayer_start || finish
wait_for 10 icons_shown
check icons_shown "a new tray gets every reading once, in order ($(kinds))"

tre_stop "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
check '[ "$EXIT_STATUS" = 0 ]' "the program ends cleanly (status $EXIT_STATUS)"
printed=$(grep -v -e '^$' "$TRE_LOG" | head -c 300)
check '[ -z "$printed" ]' "the program printed nothing${printed:+: $printed}"
finish
