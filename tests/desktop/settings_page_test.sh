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
shot "$DESK_DIR/page.png"

# Row positions relative to the popup, one row every 39 or 40 pixels.
ROW1=99 ROW2=138 ROW6=297 ROW7=337
CHECK_X=330 UP_X=42 COLOUR_X=371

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

# Recolouring the memory row (sixth after the move) through the colour dialog.
pop_click $COLOUR_X $ROW6
wait_for 5 sh -c 'xdotool search --onlyvisible --name "Pick a Color" >/dev/null' || fail "colour dialog did not open"
dlg=$(xdotool search --onlyvisible --name "Pick a Color" | head -n1)
read -r DX DY < <(xwininfo -id "$dlg" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF} END{print x, y}')
xdotool mousemove $((DX + 88)) $((DY + 96)) click 1   # green, third row
sleep 0.3
xdotool mousemove $((DX + 438)) $((DY + 272)) click 1 # Select
wait_for 5 grep -q '^memoryFree=#' "$CONF"
colour=$(sed -n '/^\[colors\]/,$ s/^memoryFree=//p' "$CONF")
check '[[ "$colour" =~ ^#[0-9A-F]{6}$ ]]' "the chosen colour is saved as #RRGGBB ($colour)"
wait_for 5 label_has "$colour"
check 'label_has "$colour"' "the label draws the memory reading in $colour"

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
pop_click 386 $ROW1  # CPU bars, first since the move, has its check at the far end
wait_for 5 grep -qx 'cpuBars=false' "$CONF"
check 'grep -qx cpuBars=false "$CONF"' "the gear opens the settings page, whose rows work"
finish
