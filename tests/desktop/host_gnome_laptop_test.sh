#!/usr/bin/env bash
# GNOME Shell with the AppIndicator extension on the most common laptop
# screen, 1366 x 768, with no settings file: the text style, and the whole
# label drawn in the top bar, as wide as it is in the bar's font (bold
# Cantarell, 11 pt), so that no reading is cut off.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 0 1366 32"
HOST_CLICK=1
export FIND_TOLERANCE=24
SHOT_NAME=panel-gnome-1366

DESK_SCREEN=1366x768 DESK_PANEL=none desk_start || finish
gnome_prepare || { fail "no private system bus for GNOME Shell"; finish; }
gnome_shell_start || { fail "GNOME Shell's watcher did not appear"; finish; }

write_style ""
tre_start
tre_item 15 >/dev/null || { fail "item not registered"; finish; }
check 'wait_style text 15' "auto chose text ($(observed_style))"
item=$(our_items | head -n1 | cut -f1)
# Held widths settle after the first readings.
sleep 3
label=$(sni prop "$item" XAyatanaLabel)
check '[[ $label == CPU\ * && $label == *MEM\ * && $label == *SWP\ * && $label == *↑*↓* ]]' "label text holds the readings: $label"
shot "$DESK_DIR/shot.png"
cp "$DESK_DIR/shot.png" "$SHOT_DIR/panel-gnome-1366.png"
f=$(icon_file "$item")
# shellcheck disable=SC2086
pos=$("$PY" "$DESK_HERE/find_image.py" "$DESK_DIR/shot.png" "$f" $HOST_REGION) && found=1 || found=0
check '[ $found = 1 ]' "program icon found 1:1 at $pos"
if [ $found = 1 ]; then
  read -r x y _ <<<"$pos"
  w=$(identify -format %w "$f")
  # The label as the extension was last sent it; it may have changed since
  # the screenshot by a figure or so.
  want=$("$PY" "$DESK_HERE/text_width.py" "Cantarell Bold 11" "$(sni prop "$item" XAyatanaLabel)")
  # The label's words are a blank apart, but a one-figure amount is padded
  # to three figures ("CPU   7%"): a gap of up to three figure widths is
  # still the label. Reaching past it into the next indicator only makes the
  # run longer, which the check allows.
  got=$("$PY" "$DESK_HERE/find_image.py" --ink-run "$DESK_DIR/shot.png" $((x + w)) 2 28 30)
  check '[ "$got" -ge $((want - 12)) ] && [ "$want" -le 480 ]' \
    "the whole label is drawn: $got px of ink for a label $want px wide in the bar's font"
  echo "$x $item desc $y" >"$DESK_DIR/located"
  cp "$DESK_DIR/shot.png" "$DESK_DIR/shot-auto.png"
  check_menu_opens "$DESK_DIR/located"
fi
kill -TERM "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
finish
