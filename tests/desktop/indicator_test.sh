#!/usr/bin/env bash
# The item registers with the panel, its menu has the ten entries in order,
# Activate over D-Bus opens the popup next to the pointer and a second one
# closes it, ContextMenu pops the menu up, calls with wrong arguments are
# answered with an error, the quit entry ends the program cleanly, and a
# restarted panel gets the item again.
source "$(dirname "$0")/lib.sh"
desk_start || finish
source "$DESK_HERE/popup_lib.sh"
# The wide image (this host would get tiles); Xfce is given it by its path.
write_settings '[general]' panelStyle=image

tre_start
item=$(tre_item 30) || { fail "item not registered"; finish; }
check '[ -n "$item" ]' "item with Id tre-vanto registered"
sni props "$item" >"$DESK_DIR/props"
check 'grep -qx "Status=Active" "$DESK_DIR/props"' "status is Active"
check 'grep -qx "IconThemePath=$XDG_RUNTIME_DIR" "$DESK_DIR/props"' "icon theme path is the runtime directory"
check 'grep -qx "Menu=/MenuBar" "$DESK_DIR/props" && grep -qx "ItemIsMenu=False" "$DESK_DIR/props"' \
  "the menu comes over dbusmenu, and a primary click is not the menu"
check 'grep -qx "Category=SystemServices" "$DESK_DIR/props"' "category SystemServices"
check '[ "${item#*/}" = StatusNotifierItem ]' "the main item is /StatusNotifierItem ($item)"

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

# Activate with the point the host saw the click at: the popup opens next
# to it; a second Activate closes it. A point far from the pointer (MATE
# and Cinnamon send constants) places it at the pointer instead.
# The page entry above opened the popup: closed first.
wait_for 5 popup_geometry && xdotool key Escape
check "wait_for 3 '! popup_geometry'" "Escape closes the popup the page entry opened"
near() { local g px py pw ph; g=$(popup_geometry) || return 1; read -r px py pw ph <<<"$g"
  [ "$1" -ge $((px - 40)) ] && [ "$1" -le $((px + pw + 40)) ] && [ "$2" -ge $((py - 60)) ] && [ "$2" -le $((py + ph + 60)) ]; }
for point in "1000 10 1000 10" "300 790 300 790" "1100 10 0 25"; do
  read -r mx my ax ay <<<"$point"
  xdotool mousemove "$mx" "$my"
  sni call "$item" Activate '(ii)' "$ax" "$ay"
  check "wait_for 5 'near $mx $my'" "Activate($ax, $ay) with the pointer at $mx,$my opens the popup there ($(popup_geometry))"
  sni call "$item" Activate '(ii)' "$ax" "$ay"
  check "wait_for 5 '! popup_geometry'" "a second Activate closes it"
done
xdotool mousemove 640 400
sni call "$item" SecondaryActivate '(ii)' 640 400
check 'wait_for 5 popup_geometry' "SecondaryActivate opens the popup"
xdotool key Escape
wait_for 3 '! popup_geometry'

# ContextMenu: the menu pops up at the point (the screen changes there).
shot "$DESK_DIR/before-menu.png"
sni call "$item" ContextMenu '(ii)' 600 200
sleep 1
shot "$DESK_DIR/menu.png"
changed=$(compare -metric AE "$DESK_DIR/before-menu.png" "$DESK_DIR/menu.png" null: 2>&1 | cut -d' ' -f1)
check '[ "${changed%.*}" -gt 2000 ]' "ContextMenu pops the menu up ($changed pixels changed)"
[ -n "${TREVANTO_SHOT_DIR:-}" ] && cp "$DESK_DIR/menu.png" "$TREVANTO_SHOT_DIR/context-menu.png"
xdotool key Escape
sleep 0.3

# Wrong argument types, unknown methods: an error answer, nothing else.
for bad in "Activate (ss) a b" "ContextMenu (s) x" "Scroll (ii) 1 2" "SecondaryActivate () " "Explode () "; do
  # shellcheck disable=SC2086
  err=$(sni call "$item" $bad)
  check '[[ $err == org.freedesktop.DBus.Error.* ]]' "$bad is answered with $err"
done
check 'kill -0 $TRE_PID && sni props "$item" >/dev/null' "the program keeps running and answering"
check '! popup_geometry' "no popup came of them"
check '[ -z "$(ls "$XDG_RUNTIME_DIR" | grep Trevanto_ | grep -vx "Trevanto_[ab].png")" ]' \
  "the wide image, which Xfce squeezes as pixel data, keeps its two files and no others ($(ls "$XDG_RUNTIME_DIR" | grep Trevanto_ | tr '\n' ' '))"

# A panel that goes away and comes back gets the item again.
panel_kill
panel_start
check 'tre_item 20 >/dev/null' "item registered again after the panel restarted"
item=$(tre_item 20)

# Quit through the menu: status 0, no lock, no label image left behind.
# Let a label image be drawn first.
wait_for 5 'icon_file "$item" >/dev/null' || fail "a label image is shown"
quit_id=$(sni menu "$item" | awk -F'\t' 'END{print $1}')
sni click "$item" "$quit_id"
tre_wait_exit "$TRE_PID" 10
check '[ "$EXIT_STATUS" = 0 ]' "quit entry ends the program with status 0 (got $EXIT_STATUS)"
check '[ ! -e "$LOCK" ]' "quit removes the lock file"
check '[ -z "$(ls "$XDG_RUNTIME_DIR" | grep Trevanto_)" ]' "no label image remains after quit"
finish
