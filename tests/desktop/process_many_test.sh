#!/usr/bin/env bash
# The "All Processes" page with 20,000 processes (sleeping children of the
# test in its own pid namespace): every one is listed, the last row reached
# through the scroll bar numbers them all; the page answers a click on a row
# and on a header, and the item answers its menu, while the page refreshes.
# (How long the main loop may stall is the benchmark's business:
# bench/process_page_usage.sh.)
if [ -z "${TREVANTO_PRIVATE_TMP:-}" ]; then
  exec bash "$(dirname "$0")/../private_tmp.sh" --net --pid bash "$0"
fi
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/popup_lib.sh"
CROWD=${TREVANTO_CROWD:-20000}

"$TREVANTO_TEST_BIN_DIR/proc_actor" tre-crowd crowd "$CROWD" >/dev/null &
crowd=$!
desk_start || finish

unset NO_AT_BRIDGE
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$DESK_DIR/atspi.log" 2>&1 &
desk_track $!
wait_for 10 bus_has_name org.a11y.Bus || { fail "accessibility bus did not start"; finish; }

# The list is read through its table interface: walking twenty thousand rows
# cell by cell would take minutes.
pages() { "$PY" "$DESK_HERE/process_rows.py" "$@"; }
atspi() { pages "$@"; }
ROWS=
read_rows() { ROWS=$(pages 2>/dev/null) && [ -n "$ROWS" ]; }
last_number() { awk -F'\t' 'END { print $1 }' <<<"$ROWS"; }
procs() { ls -d /proc/[0-9]* | wc -l; }
check 'wait_for 120 "[ \$(procs) -gt $CROWD ]"' "$CROWD sleeping children run"

tre_start
item=$(tre_item 20) || { fail "item not registered"; finish; }
popup_open "$item" "All Processes" || finish
xdotool mousemove $((POP_X + POP_W + 40)) $((POP_Y + POP_H / 2))
check 'wait_for 60 read_rows' "the page lists rows"
total=$(procs)

check 'wait_for 10 "[ \$(pages count) -ge $((total - 20)) ]"' "the list holds about all $total processes"
# A click at the foot of the scroll bar's trough puts the slider there (the
# pointer over the bar first widens it from its thin overlay).
bar=$(pages box "scroll bar")
read -r bx by bw bh <<<"$bar"
check '[ -n "$bh" ] && [ "$bh" -gt 20 ]' "the list has a scroll bar ($bar)"
xdotool mousemove $((bx + bw / 2)) $((by + bh - 3))
desk_pause 1
xdotool click 1
# Processes come and go (this test's helpers): the count is the test's, give
# or take a few.
check 'wait_for 5 "read_rows && [ \$(last_number) -ge $((total - 20)) ]"' \
  "the last row in sight numbers about all $total processes"
log "last row: $(last_number)"
shot "${TREVANTO_SCREENSHOTS:-$DESK_DIR}/process-many-end.png" "${POP_W}x${POP_H}+${POP_X}+${POP_Y}"

# A row pressed down there is selected, the page answering at once. Rows
# just scrolled into sight may not have their place yet (a slow build reads
# them before the view has laid them out): take one that lies in the popup.
name= at=
row_in_sight() {
  read_rows || return 1
  read -r name at <<<"$(awk -F'\t' -v x0="$POP_X" -v y0="$POP_Y" -v x1=$((POP_X + POP_W)) -v y1=$((POP_Y + POP_H)) \
    'NR >= 2 { split($7, p, " "); if (p[1] >= x0 && p[1] <= x1 && p[2] >= y0 && p[2] <= y1) { print $2, $7; exit } }' <<<"$ROWS")"
  [ -n "$at" ]
}
check 'wait_for 5 row_in_sight' "a row in sight to press"
log "pressing $name at $at"
xdotool mousemove $at click 1
check 'wait_for 5 "atspi find \"push button\" Terminate"' "pressing a row shows the action bar ($name)"
at=$(atspi find "push button" Mem | head -n1)
xdotool mousemove $at click 1
check 'wait_for 5 "atspi find \"push button\" \"Mem ▼\""' "a header click re-sorts the 20,000 rows"
xdotool mousemove $((POP_X + POP_W + 40)) $((POP_Y + POP_H / 2))
# Over two refreshes the item keeps answering its menu from the main loop.
check 'sni heartbeat "$item" 11 >"$DESK_DIR/beat"' "the item answers its menu while the page refreshes"
log "longest answer: $(cat "$DESK_DIR/beat") ms"
check 'atspi find "push button" Terminate >/dev/null' "the selection lasts through the refreshes"

kill -TERM "$crowd"
kill -TERM "$TRE_PID"
tre_wait_exit "$TRE_PID" 10
finish
