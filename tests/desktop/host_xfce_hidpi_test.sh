#!/usr/bin/env bash
# Xfce's panel on a HiDPI output (GDK_SCALE=2), with no settings file:
# tiles drawn at twice the pixels of the tray's 22 px cells and shown 1:1,
# as crisp as the other tray icons and as big.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 0 1280 60"
HOST_CLICK=1
export GDK_SCALE=2

desk_start --wm || finish
write_style ""
tre_start
tre_item 15 >/dev/null || { fail "item not registered"; finish; }
check 'wait_style tiles 15' "auto chose tiles ($(observed_style))"
wait_tiles
item=$(our_items | head -n1 | cut -f1)
f=$(icon_file "$item")
check '[ "$(identify -format %wx%h "$f")" = 44x44 ]' "tile drawn at 44 px for the 22 px cell at scale 2 ($(identify -format %wx%h "$f"))"
sleep 1
if locate_items "$DESK_DIR/shot.png" >"$DESK_DIR/located"; then
  check 'kinds_in_order <"$DESK_DIR/located" | in_settings_order' \
    "every tile shown 1:1 in settings order: $(kinds_in_order <"$DESK_DIR/located")"
else
  fail "the tiles are not shown 1:1"
  shot "$DESK_DIR/shot.png"
fi
cp "$DESK_DIR/shot.png" "$SHOT_DIR/panel-xfce-scale2.png"
kill -TERM "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
finish
