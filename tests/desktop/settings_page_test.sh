#!/usr/bin/env bash
# The settings page in the real program: switching a row off, moving a row
# and recolouring one write the file at once and redraw the panel label;
# the wheel over a combo scrolls the page and leaves the combo alone.
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/popup_lib.sh"
desk_start || finish
CONF=$(settings_file)

# One label image, whatever style the panel host would get automatically.
write_settings '[general]' panelStyle=image
tre_start
item=$(tre_item 10) || { fail "item not registered"; finish; }
label_drawn() { local f; f=$(icon_file "$item") && [ -f "$f" ] && [[ "$f" == */Trevanto_[ab].png ]]; }
wait_for 5 label_drawn || fail "no label image drawn"
label_has() { convert "$(icon_file "$item")" -format %c histogram:info: | grep -qi "$1"; }
popup_open "$item" Settings || finish
# The middle of the largest patch of a green chooser swatch (the palette's
# green #33d17a) in a screenshot, as "x y".
find_green() {
  convert "$1" -fill black +opaque '#33d17a' -fill white -opaque '#33d17a' -define connected-components:verbose=true \
    -connected-components 4 null: 2>/dev/null | awk '$NF == "srgb(255,255,255)" || $NF == "gray(255)" {split($3, c, ","); print int(c[1]), int(c[2]); exit}'
}
shot "$DESK_DIR/page.png"

# Row positions relative to the popup, one row every 39 or 40 pixels.
ROW1=99 ROW2=138 ROW6=297 ROW7=337
CHECK_X=350 UP_X=42 COLOUR_X=382

# Switching the swap row off: its red leaves the label.
check 'label_has "#FF6070"' "the label shows the swap reading in its red"
pop_click $CHECK_X $ROW7
wait_for 5 grep -qx 'swapUsed=false' "$CONF"
check 'grep -qx swapUsed=false "$CONF"' "switching the swap row off is saved at once"
no_red() { ! label_has "#FF6070"; }
wait_for 5 no_red
check 'no_red' "the label no longer shows the swap reading"

# Moving the second row (CPU bars) up.
pop_click $UP_X $ROW2
wait_for 5 sh -c "grep -A2 -x '\[items\]' '$CONF' | tr '\n' ' ' | grep -q '^\[items\] cpuBars=true cpuPercent=true'"
check 'grep -A2 -x "\[items\]" "$CONF" | tr "\n" " " | grep -q "^\[items\] cpuBars=true cpuPercent=true"' \
  "moving CPU bars up saves the new order"

# Recolouring the memory row (sixth after the move) in the chooser that
# opens inside the popup, above it: a click on its green swatch lands there.
xdotool mousemove $((POP_X + COLOUR_X)) $((POP_Y + ROW6))
sleep 0.3
pop_click $COLOUR_X $ROW6
# The chooser maps in its own time (slowly under a sanitizer on a busy
# machine): look until its green swatch is there.
chooser_shown() {
  shot "$DESK_DIR/chooser.png" && read -r CX CY < <(find_green "$DESK_DIR/chooser.png") && [ -n "$CX" ]
}
CX=
wait_for 10 chooser_shown
[ -n "${SHOT_DIR:-}" ] && { mkdir -p "$SHOT_DIR"; cp "$DESK_DIR/chooser.png" "$SHOT_DIR/colour-chooser.png"; }
check '[ -n "$CX" ]' "the chooser shows its palette inside the popup"
xdotool mousemove "$CX" "$CY" click 1
wait_for 5 grep -q '^memoryFree=#' "$CONF"
colour=$(sed -n '/^\[colors\]/,$ s/^memoryFree=//p' "$CONF")
check '[[ "$colour" =~ ^#[0-9A-F]{6}$ ]]' "the chosen colour is saved as #RRGGBB ($colour)"
wait_for 5 label_has "$colour"
check 'label_has "$colour"' "the label draws the memory reading in $colour"
sleep 0.3
shot "$DESK_DIR/chosen.png"
# The row's dot and its swatch now show that colour.
check 'convert "$DESK_DIR/chosen.png" -crop "${POP_W}x40+$POP_X+$((POP_Y + ROW6 - 20))" +repage -format %c histogram:info: | grep -qi "$colour"' \
  "the row shows the chosen colour"
xdotool key Escape
sleep 0.3
check 'popup_geometry >/dev/null' "Escape closes the chooser first, the popup stays"

# The wheel over the panel style combo scrolls the page.
before=$(sha1sum "$CONF")
shot "$DESK_DIR/before.png"
pop_click 253 378 5
pop_click 253 378 5
pop_click 253 378 5
sleep 0.5
shot "$DESK_DIR/after.png"
diff=$(compare -metric AE -crop "400x300+$((POP_X + 10))+$((POP_Y + 100))" "$DESK_DIR/before.png" "$DESK_DIR/after.png" null: 2>&1)
check '[ "${diff%% *}" -gt 1000 ]' "the page scrolled under the wheel ($diff pixels changed)"
check '[ "$(sha1sum "$CONF")" = "$before" ]' "no combo changed its value (nothing saved)"
check '[ "$(grep -c "^panelStyle=image$" "$CONF")" = 1 ]' "the panel style keeps its value"

# The gear button of another page opens the same settings page.
xdotool key Escape
sleep 0.3
popup_open "$item" CPU || finish
pop_click $((POP_W - 26)) $((POP_H - 15))
sleep 0.5
for _ in 1 2 3 4 5 6 7 8; do pop_click 200 200 4; done
sleep 0.3
pop_click $CHECK_X $ROW1  # CPU bars, first since the move: its check box in the column of the others
wait_for 5 grep -qx 'cpuBars=false' "$CONF"
check 'grep -qx cpuBars=false "$CONF"' "the gear opens the settings page, whose rows work"
finish
