#!/usr/bin/env bash
# Xfce's panel 48 px high, with no settings file: its tray stacks two rows of
# 22 px icons and fills them column by column. The tiles still read in
# settings order left to right, top row first, and keep it after the panel
# restarts.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 0 1280 48"
export DESK_PANEL_SIZE=48

# "X ITEM DESC Y" lines of located tiles in reading order: by row, then by X.
# A row is a band of icon heights from the first row's top.
reading_order() {
  awk 'NR == 1 || $4 < top { top = $4 } { line[NR] = $0; y[NR] = $4 }
    END { for (i = 1; i <= NR; i++) print int((y[i] - top) / 16), line[i] }' |
    sort -k1,1n -k2,2n | cut -d' ' -f2-
}

check_grid() {
  local shot=$1 name=$2 rows
  if ! locate_items "$DESK_DIR/$shot" >"$DESK_DIR/located"; then
    fail "the tiles are not shown 1:1 ($name)"
    cp "$DESK_DIR/$shot" "$SHOT_DIR/$name.png" 2>/dev/null
    return
  fi
  cp "$DESK_DIR/$shot" "$SHOT_DIR/$name.png"
  rows=$(awk '{print $4}' "$DESK_DIR/located" | sort -un | wc -l)
  check '[ "$rows" = 2 ]' "the tray shows the tiles in two rows ($rows; $name)"
  check 'reading_order <"$DESK_DIR/located" | kinds_in_order | in_settings_order' \
    "tiles read in settings order, top row first: $(reading_order <"$DESK_DIR/located" | kinds_in_order) ($name)"
}

desk_start --wm || finish
write_style ""
tre_start
tre_item 15 >/dev/null || { fail "item not registered"; finish; }
check 'wait_style tiles 15' "auto chose tiles ($(observed_style))"
wait_tiles
item=$(our_items | head -n1 | cut -f1)
f=$(icon_file "$item")
check '[ "$(identify -format %wx%h "$f")" = 22x22 ]' "tiles drawn at the tray's 22 px icon size ($(identify -format %wx%h "$f"))"
sleep 1
check_grid shot.png panel-xfce-48px

panel_kill
panel_start
sleep 2
check_grid shot-restart.png panel-xfce-48px-restart
kill -TERM "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
finish
