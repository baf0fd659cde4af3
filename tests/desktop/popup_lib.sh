# Helpers for desktop tests that look at the popup window; source after lib.sh.
#
#   menu_click ITEM LABEL        runs the menu entry with that label
#   popup_open ITEM LABEL        moves the pointer, runs the entry, waits for
#                                the popup and sets POP_X POP_Y POP_W POP_H
#   pop_click X Y [BUTTON]       clicks at a point relative to the popup
#   gray FILE X Y W H MIN|MAX    darkest / brightest grey level (0-255) in a
#                                rectangle given relative to the popup

menu_click() {
  local id
  id=$(sni menu "$1" | awk -F'\t' -v l="$2" '$3 == l { print $1; exit }')
  [ -n "$id" ] || { fail "no menu entry '$2'"; return 1; }
  sni click "$1" "$id" 2>/dev/null || [ "$2" = Quit ]  # Quit may end before it answers
}

popup_geometry() {
  local w geo
  for w in $(xdotool search --onlyvisible --class Trevanto 2>/dev/null); do
    geo=$(xwininfo -id "$w" 2>/dev/null | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}')
    set -- $geo
    [ "${3:-0}" -ge 300 ] && { echo "$geo"; return 0; }
  done
  return 1
}

POP_X= POP_Y= POP_W= POP_H=
popup_open() {
  xdotool mousemove 640 300
  menu_click "$1" "$2" || return 1
  wait_for 5 popup_geometry || { fail "popup did not open"; return 1; }
  sleep 0.5  # the idle width correction and the first draw
  read -r POP_X POP_Y POP_W POP_H < <(popup_geometry)
}

# Clicks at a point given relative to the popup.
# Starts an ordinary window that logs the keys and clicks it gets, and waits
# until it is mapped: PROBE_LOG, PROBE_WIN and its centre PROBE_X, PROBE_Y.
probe_start() {
  PROBE_LOG=$DESK_DIR/probe.log
  : >"$PROBE_LOG"
  "$PY" "$DESK_HERE/probe_window.py" "$PROBE_LOG" 40 450 >"$DESK_DIR/probe-out.log" 2>&1 &
  desk_track $!
  wait_for 10 grep -q mapped "$PROBE_LOG" || { fail "probe window did not map"; return 1; }
  wait_for 5 xdotool search --onlyvisible --name '^probe$' || { fail "probe window not found"; return 1; }
  PROBE_WIN=$(xdotool search --onlyvisible --name '^probe$' | head -1)
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$PROBE_WIN")"
  PROBE_X=$((X + WIDTH / 2)) PROBE_Y=$((Y + HEIGHT / 2))
}

pop_click() { xdotool mousemove $((POP_X + $1)) $((POP_Y + $2)) click "${3:-1}"; }

gray() {
  local f=$1 x=$((POP_X + $2)) y=$((POP_Y + $3)) w=$4 h=$5 what=minima
  [ "$6" = MAX ] && what=maxima
  convert "$f" -crop "${w}x${h}+${x}+${y}" +repage -colorspace gray -format "%[fx:round($what*255)]" info: 2>/dev/null
}
