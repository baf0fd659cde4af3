#!/usr/bin/env bash
# Started before the window manager has set the work area, the program sees
# no panel; once xfwm4 sets it, the height follows within one tick.
source "$(dirname "$0")/hosts.sh"
desk_start || finish   # the panel, no window manager yet

write_style image
tre_start
item=$(tre_item 10) || { fail "item not registered"; finish; }
check 'wait_style image 10' "image style forced"
height() { identify -format %h "$(icon_file "$item")" 2>/dev/null; }
check 'wait_for 5 "[ \"\$(height)\" = 26 ]"' "no work area: the fallback height 26 ($(height))"

xfwm4 --compositor=off >"$DESK_DIR/xfwm4.log" 2>&1 &
desk_track $!
wait_for 10 sh -c 'xprop -root _NET_WORKAREA | grep -q "= [0-9]*, [1-9]"' || fail "the work area does not reflect the panel"
read -r _ wy _ <<<"$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g')"
check 'wait_for 3 "[ \"\$(height)\" = $wy ]"' "the image follows the work area within a tick ($(height) vs $wy)"
kill -TERM "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
finish
