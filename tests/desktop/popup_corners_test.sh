#!/usr/bin/env bash
# The popup's corners over a bright window: rounded where xfwm4 composites
# (the backdrop shows through beyond the curve), square where it does not,
# and never black; switching the compositor off while the popup is open
# squares it at once.
#
# SHOT_DIR=DIR keeps the two screenshots there.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/popup_lib.sh"
desk_start || finish
xfwm4 --compositor=on --vblank=off >"$DESK_DIR/xfwm4.log" 2>&1 &
desk_track $!

composited() {
  "$PY" -c 'import gi; gi.require_version("Gdk", "3.0"); from gi.repository import Gdk
print(Gdk.Screen.get_default().is_composited())' 2>/dev/null
}
wait_for 15 '[ "$(composited)" = True ]' || { fail "xfwm4 does not composite"; finish; }

# A magenta window over the whole screen, below the popup.
cat >"$DESK_DIR/backdrop.py" <<'PY'
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
win = Gtk.Window(title="backdrop")
win.set_decorated(False)
win.move(0, 0)
win.set_default_size(1280, 800)
win.override_background_color(Gtk.StateFlags.NORMAL, Gdk.RGBA(1, 0, 1, 1))
win.connect("destroy", Gtk.main_quit)
win.show_all()
Gtk.main()
PY
"$PY" "$DESK_DIR/backdrop.py" >"$DESK_DIR/backdrop.log" 2>&1 &
desk_track $!
wait_for 10 xdotool search --onlyvisible --name '^backdrop$' || { fail "no backdrop window"; finish; }

tre_start
item=$(tre_item 10) || { fail "item not registered"; finish; }

# "R G B" of the pixel at X Y relative to the popup in a screenshot.
rgb() {
  convert "$1" -crop "1x1+$((POP_X + $2))+$((POP_Y + $3))" +repage -format '%[fx:round(r*255)] %[fx:round(g*255)] %[fx:round(b*255)]' info: 2>/dev/null
}
magenta() { read -r r g b <<<"$1"; [ "$r" -gt 200 ] && [ "$g" -lt 80 ] && [ "$b" -gt 200 ]; }
black() { read -r r g b <<<"$1"; [ "$r" -lt 40 ] && [ "$g" -lt 40 ] && [ "$b" -lt 40 ]; }

# Looks at the four corner pixels and the middle of the top edge: $1 the
# screenshot, $2 rounded or square.
look() {
  local f=$1 want=$2 at px corners=0
  for at in "0 0" "$((POP_W - 1)) 0" "0 $((POP_H - 1))" "$((POP_W - 1)) $((POP_H - 1))"; do
    px=$(rgb "$f" $at)
    check '! black "$px"' "$want: the corner at ($at) is not black ($px)"
    magenta "$px" && corners=$((corners + 1))
  done
  if [ "$want" = rounded ]; then
    check '[ $corners = 4 ]' "rounded: the backdrop shows at all four corners ($corners)"
  else
    check '[ $corners = 0 ]' "square: the popup covers all four corners ($corners showed the backdrop)"
  fi
  px=$(rgb "$f" $((POP_W / 2)) 0)
  check '! magenta "$px" && ! black "$px"' "$want: the top edge's middle is the popup's own ($px)"
}

popup_open "$item" CPU || finish
shot "$DESK_DIR/rounded.png"
look "$DESK_DIR/rounded.png" rounded

# The compositor goes; the open popup follows.
xfconf-query -c xfwm4 -p /general/use_compositing -s false
wait_for 10 '[ "$(composited)" = False ]' || fail "xfwm4 kept compositing"
wait_for 5 popup_geometry || fail "the popup did not stay open"
sleep 0.5
read -r POP_X POP_Y POP_W POP_H < <(popup_geometry)
shot "$DESK_DIR/square.png"
look "$DESK_DIR/square.png" square

if [ -n "${SHOT_DIR:-}" ]; then
  mkdir -p "$SHOT_DIR"
  cp "$DESK_DIR/rounded.png" "$SHOT_DIR/popup-composited.png"
  cp "$DESK_DIR/square.png" "$SHOT_DIR/popup-not-composited.png"
fi
finish
