#!/usr/bin/env bash
# The readings in xfce4-panel's notification area (with xfwm4, so that the
# work area reflects the panel): tiles by default, drawn at the tray's cell
# size and handed over as pixel data. Also the start race: the program started
# before the window manager follows the work area once it appears.
source "$(dirname "$0")/hosts.sh"
HOST_REGION="0 0 1280 30"
HOST_CLICK=3
HOST_ACTIVATE=1
host_restart() { panel_kill; panel_start; }

desk_start --wm || finish
host_suite tiles panel-xfce

# Tiles are as big as the tray's cells: 22 px in a 28 px panel.
write_style ""
tre_start
tre_item 10 >/dev/null
wait_style tiles 10
item=$(our_items | head -n1 | cut -f1)
f=$(icon_file "$item")
check '[ "$(identify -format %wx%h "$f")" = 22x22 ]' "tile drawn at the 22 px cell ($(identify -format %wx%h "$f"))"
check '[ -z "$(sni prop "$item" IconName)" ]' "tiles come as pixel data, with no icon name"
check '[ -z "$(ls "$XDG_RUNTIME_DIR" | grep Trevanto_)" ]' "no image file is written"
kill -TERM "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
finish
