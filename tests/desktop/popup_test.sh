#!/usr/bin/env bash
# The popup in the real panel host under a window manager: each page entry,
# activated over dbusmenu, opens the popup with that page's title at the top
# of the work area under the pointer, sized for the page; Escape (while
# another window has the focus) and a click outside close it, and the click
# is not delivered elsewhere; a click on the panel icon, through which the
# host opens the menu over D-Bus, closes it too.
#
# SHOT_DIR=DIR keeps a screenshot of the CPU and GPU pages there.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/popup_lib.sh"
desk_start --wm || finish

# Two NVIDIA cards answered by the recorded stand-in, so the GPU page has
# something to show.
FAKE_BIN=$DESK_DIR/fakebin
mkdir -p "$FAKE_BIN"
ln -s "$DESK_HERE/../fixtures/gpu-tools/nvidia-smi" "$FAKE_BIN/nvidia-smi"
tre_start PATH="$FAKE_BIN:$PATH" FAKE_GPU_TOOLS="$DESK_HERE/../fixtures/gpu-nvidia-two/tools"
item=$(tre_item 10) || { fail "item not registered"; finish; }

read -r _ WA_TOP _ <<<"$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | awk '{print $1, $2, $3}')"
check '[ "$WA_TOP" -gt 3 ]' "the panel makes the work area start at y=$WA_TOP"

# A focused ordinary window, where keys and clicks would go without the grab.
probe_start || finish
xdotool windowactivate --sync "$PROBE_WIN" 2>/dev/null || xdotool windowfocus --sync "$PROBE_WIN"

entry_id() { sni menu "$item" | awk -F'\t' -v label="$1" '$3 == label {print $1; exit}'; }

# The program's visible window whose name is the page title.
popup_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$TRE_PID" 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && { echo "$w"; return 0; }
  done
  return 1
}
popup_gone() { ! xdotool search --onlyvisible --pid "$TRE_PID" >/dev/null 2>&1; }

# Opens a page by its menu entry with the pointer at x=$2 and checks the
# window: $3 expected left edge, $4 width, $5 height (0: natural, under 550).
POPUP=
open_page() {
  local label=$1 px=$2 left=$3 width=$4 height=$5 w
  xdotool mousemove "$px" 400
  sni click "$item" "$(entry_id "$label")"
  if ! wait_for 5 popup_window "$label"; then
    fail "$label: no popup titled \"$label\""
    return 1
  fi
  sleep 0.3  # the idle width correction
  w=$(popup_window "$label")
  eval "$(xdotool getwindowgeometry --shell "$w")"
  check "[ $X = $left ] && [ $Y = $WA_TOP ]" "$label: at ($X,$Y), expected ($left,$WA_TOP)"
  if [ "$height" = 0 ]; then
    check "[ $WIDTH = $width ] && [ $HEIGHT -gt 50 ] && [ $HEIGHT -lt 550 ]" "$label: ${WIDTH}x$HEIGHT, natural height"
  else
    check "[ $WIDTH = $width ] && [ $HEIGHT = $height ]" "$label: ${WIDTH}x$HEIGHT, expected ${width}x$height"
  fi
  POPUP=$w
}

# A screenshot of the open popup, kept in SHOT_DIR.
page_shot() {
  [ -n "${SHOT_DIR:-}" ] || return 0
  mkdir -p "$SHOT_DIR"
  eval "$(xdotool getwindowgeometry --shell "$POPUP")"
  shot "$SHOT_DIR/$1.png" "${WIDTH}x${HEIGHT}+${X}+${Y}"
}

#         entry           pointer x  left  width  height
open_page "CPU"           640        430   420    550
sleep 2.5  # a fast tick has filled the page
page_shot cpu-page
xdotool key Escape
check 'wait_for 3 popup_gone' "Escape closes the popup while another window has the focus"
check '! grep -q "key Escape" "$PROBE_LOG"' "the Escape press did not reach the focused window"

open_page "GPU"           10         4     420    0
sleep 2.5  # the process answer of nvidia-smi has arrived and been shown
page_shot gpu-page
xdotool mousemove "$PROBE_X" "$PROBE_Y" click 1
check 'wait_for 3 popup_gone' "a click outside closes the popup"
sleep 0.3
check '! grep -q press "$PROBE_LOG"' "the closing click was not delivered to the window under it"

#         entry           pointer x  left  width  height
for page in "All Processes:1270:756:520:550" "My Processes:640:380:520:550" "Help:640:430:420:500" \
  "About:640:415:450:0" "Settings:640:430:420:600"; do
  IFS=: read -r label px left width height <<<"$page"
  open_page "$label" "$px" "$left" "$width" "$height" || continue
  xdotool key Escape
  wait_for 3 popup_gone || fail "$label: Escape did not close the popup"
done

# The host opens the menu over D-Bus, so the menu's own "show" never fires
# here: the click on the panel icon must close the popup as an outside click.
open_page "CPU"           640        430   420    550
# The tray icon is the only drawing on the panel right of its separator.
shot "$DESK_DIR/panel.png" 1272x28+8+0
read -r IX IY IW IH <<<"$(convert "$DESK_DIR/panel.png" -fuzz 5% -trim -format '%X %Y %w %h' info: | tr -d +)"
ICON_X=$((8 + IX + IW / 2)) ICON_Y=$((IY + IH / 2))
xdotool mousemove "$ICON_X" "$ICON_Y" click 1
check 'wait_for 3 popup_gone' "a click on the panel icon at ($ICON_X,$ICON_Y) closes the popup"
sleep 1
check 'kill -0 $TRE_PID' "the program is still running"
check popup_gone "the item's own click after that press does not open the popup again"
# Clicked again, without a popup, the tile under the pointer opens the popup
# next to itself (here the middle tile, the network reading); a right
# click there opens the host's menu.
xdotool click 1
check 'wait_for 3 popup_geometry' "a primary click on the icon opens the popup"
read -r POP_X POP_Y POP_W POP_H < <(popup_geometry)
check '[ "$POP_Y" = 29 ] && [ "$POP_X" -le "$ICON_X" ] && [ $((POP_X + POP_W)) -ge "$ICON_X" ]' \
  "next to the icon (at $POP_X,$POP_Y, $POP_W wide; icon at $ICON_X)"
xdotool click 1
check 'wait_for 3 popup_gone' "and a second primary click closes it"
sleep 1
check popup_gone "for good"
before_list=$(xdotool search --onlyvisible --name '' 2>/dev/null | sort)
before=$(echo "$before_list" | wc -l)
xdotool click 3
sleep 1
after=$(xdotool search --onlyvisible --name '' 2>/dev/null | wc -l)
check '[ "$after" -gt "$before" ]' "a right click on the icon opens the menu of the host ($before, then $after windows)"

# The whole way a user goes: in that menu, drawn by the host, pick "All
# Processes" (the fifth entry); the popup gets its grab although the host's
# menu had the pointer a moment before, so a click outside still closes it.
menu=
for w in $(comm -13 <(echo "$before_list") <(xdotool search --onlyvisible --name '' 2>/dev/null | sort)); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  [ "$HEIGHT" -gt 100 ] && [ "$X" -ge 0 ] && { menu=$w; break; }
done
if [ -n "$menu" ]; then
  xdotool mousemove $((X + 30)) $((Y + 16 + 4 * 25)) click 1
  check 'wait_for 5 popup_window "All Processes"' "the host's menu entry opens the All Processes page"
  xdotool mousemove "$PROBE_X" "$PROBE_Y" click 1
  check 'wait_for 3 popup_gone' "and a click outside closes it"
else
  fail "the host's menu window was not found"
fi

finish
