#!/usr/bin/env bash
# The indicator registers with the panel, its menu has the ten entries in
# order, the quit entry ends the program cleanly, and a restarted panel gets
# the item again.
source "$(dirname "$0")/lib.sh"
desk_start || finish
# The wide image (this host would get tiles); Xfce is given it by its path.
write_settings '[general]' panelStyle=image

tre_start
item=$(tre_item 30) || { fail "item not registered"; finish; }
check '[ -n "$item" ]' "item with Id tre-vanto registered"
sni props "$item" >"$DESK_DIR/props"
check 'grep -qx "Status=Active" "$DESK_DIR/props"' "status is Active"
check 'grep -qx "IconThemePath=$XDG_RUNTIME_DIR" "$DESK_DIR/props"' "icon theme path is the runtime directory"

sni menu "$item" | cut -f2,3 >"$DESK_DIR/menu"
expected=$'standard\tCPU\nstandard\tGPU\nstandard\tMemory\nstandard\tNetwork and Disks\nstandard\tAll Processes\nstandard\tMy Processes\nstandard\tHelp\nstandard\tAbout\nseparator\t\nstandard\tSettings\nseparator\t\nstandard\tQuit'
if [ -n "${EXPECTED_MENU:-}" ]; then expected=$EXPECTED_MENU; fi
check '[ "$(cat "$DESK_DIR/menu")" = "$expected" ]' "menu has the ten entries in order"
[ "$(cat "$DESK_DIR/menu")" = "$expected" ] || { log "menu was:"; cat "$DESK_DIR/menu" >&2; }

check '[ "$(cat "$LOCK")" = "$TRE_PID" ]' "lock file names the running pid"

# A page entry opens the popup and must not disturb the program.
cpu_id=$(sni menu "$item" | awk -F'\t' 'NR==1{print $1}')
sni click "$item" "$cpu_id"
# The menu answers only once the click has been handled.
sni menu "$item" >/dev/null
check 'kill -0 $TRE_PID' "choosing a page keeps the program running"

# A panel that goes away and comes back gets the item again.
panel_kill
panel_start
check 'tre_item 20 >/dev/null' "item registered again after the panel restarted"
item=$(tre_item 20)

# Quit through the menu: status 0, no lock, no label image left behind.
# Let a label image be drawn first.
wait_for 5 '[[ $(icon_file "$item") == */Trevanto_* ]]' || fail "a label image is shown"
quit_id=$(sni menu "$item" | awk -F'\t' 'END{print $1}')
sni click "$item" "$quit_id"
tre_wait_exit "$TRE_PID" 10
check '[ "$EXIT_STATUS" = 0 ]' "quit entry ends the program with status 0 (got $EXIT_STATUS)"
check '[ ! -e "$LOCK" ]' "quit removes the lock file"
check '[ -z "$(ls "$XDG_RUNTIME_DIR" | grep Trevanto_)" ]' "no label image remains after quit"
finish
