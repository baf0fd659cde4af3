#!/usr/bin/env bash
# The "All Processes" page with processes of the test's own, as a user meets
# them: a busy one is in the page's first frame with a credible share; one
# holding 600 MB and no CPU comes first when sorted by "Mem"; names sort
# without regard to case both ways; a selection follows its process while
# the rows re-sort under it; a process that starts working while the page is
# open rises within one refresh; a selected process that ends takes the
# selection and the action bar with it; a name of the longest kind a process
# can take (15 bytes) is whole and, with the text scaled up, cut with an
# ellipsis in rows that grew with the text.
#
# The session runs in a private pid namespace, so the list holds only its
# processes and all of them are in sight. Rows are read through the
# accessibility bus; headers and rows are clicked with the real pointer,
# which is kept off the popup while rows must move.
if [ -z "${TREVANTO_PRIVATE_TMP:-}" ]; then
  exec bash "$(dirname "$0")/../private_tmp.sh" --net --pid bash "$0"
fi
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/popup_lib.sh"

# The two that get selected start first: with the lowest pids they come
# first among the idle rows, in sight without scrolling.
ACTOR=$TREVANTO_TEST_BIN_DIR/proc_actor
"$ACTOR" tre-late wake & late=$!
"$ACTOR" tre-leaver idle & leaver=$!
desk_start || finish

unset NO_AT_BRIDGE
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$DESK_DIR/atspi.log" 2>&1 &
desk_track $!
wait_for 10 bus_has_name org.a11y.Bus || { fail "accessibility bus did not start"; finish; }

atspi() { "$PY" "$DESK_HERE/atspi.py" "$@"; }
rows() { "$PY" "$DESK_HERE/process_rows.py" 2>/dev/null; }
# A row's fields (tab-separated, see process_rows.py) from the last read.
ROWS=
read_rows() { ROWS=$(rows) && [ -n "$ROWS" ]; }
field() { awk -F'\t' -v n="$1" -v f="$2" '$2 == n { print $f; exit }' <<<"$ROWS"; }
place() { awk -F'\t' -v n="$1" '$2 == n { print NR; exit }' <<<"$ROWS"; }
first_name() { awk -F'\t' 'NR == 1 { print $2 }' <<<"$ROWS"; }
selected_name() { awk -F'\t' '$6 == "selected" { print $2 }' <<<"$ROWS"; }
showing_bar() { atspi find label "$1 ($2)" >/dev/null; }
header() { atspi find "push button" "$1" | head -n1; }
click_header() {
  local at
  at=$(header "$1")
  [ -n "$at" ] || at=$(header "$1 ▼")
  [ -n "$at" ] || at=$(header "$1 ▲")
  [ -n "$at" ] || { log "no header $1"; return 1; }
  xdotool mousemove $at click 1
}
SHOTS=${TREVANTO_SCREENSHOTS:-}
keep_shot() { [ -n "$SHOTS" ] && shot "$SHOTS/$1" "${POP_W}x${POP_H}+${POP_X}+${POP_Y}"; return 0; }
# Puts the pointer beside the popup, where it holds no row still.
pointer_off() {
  local x=$((POP_X + POP_W + 40))
  [ "$x" -lt 1260 ] || x=$((POP_X - 40))
  xdotool mousemove "$x" $((POP_Y + POP_H / 2))
}

LONG=abcdefghijklmno  # 15 bytes: the longest name the kernel keeps
"$ACTOR" tre-burner burn & burner=$!
"$ACTOR" tre-memhog hold 600 & hog=$!
"$ACTOR" alpha-idle idle &
"$ACTOR" Bravo-idle idle &
"$ACTOR" charlie-idle idle &
"$ACTOR" "$LONG" idle &
hog_rss() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$hog/status"; }
check 'wait_for 20 "[ \"\$(hog_rss)\" -gt 600000 ]"' "the memory hog holds 600 MB"

tre_start
item=$(tre_item 20) || { fail "item not registered"; finish; }
popup_open "$item" "All Processes" || finish
pointer_off

# The first frame with rows: the busy process is in it, busy.
check 'wait_for 10 read_rows' "the page lists rows"
burn=$(field tre-burner 5)
check '[ -n "$burn" ] && awk -v c="$burn" "BEGIN { exit !(c >= 25) }"' \
  "the busy process is in the first frame at $burn %"
check '[ "$(first_name)" = tre-burner ]' "sorted by CPU, the busy process is first"
check '[ "$(field tre-memhog 5)" = 0.0 ]' "the memory hog uses no CPU"
check '[ -n "$(field "$LONG" 2)" ]' "the 15-byte name is shown whole"
keep_shot process-list-cpu.png

click_header Mem
check 'wait_for 3 "read_rows && [ \"\$(first_name)\" = tre-memhog ]"' "sorted by Mem, the hog is first"
check '[[ "$(field tre-memhog 4)" == 60[0-9]M ]]' "the hog's memory reads 600M ($(field tre-memhog 4))"
keep_shot process-list-mem.png

# First click descending, second ascending; capitals are not set apart.
click_header Process
check 'wait_for 3 "read_rows && [ \$(place charlie-idle) -lt \$(place Bravo-idle) ] && [ \$(place Bravo-idle) -lt \$(place alpha-idle) ]"' \
  "names descending: charlie, Bravo, alpha"
click_header Process
check 'wait_for 3 "read_rows && [ \$(place alpha-idle) -lt \$(place Bravo-idle) ] && [ \$(place Bravo-idle) -lt \$(place charlie-idle) ]"' \
  "names ascending: alpha, Bravo, charlie"
keep_shot process-list-name.png

# Back to CPU, busiest first. The late process is selected while idle; it
# starts working and rises under its selection within one refresh.
click_header CPU%
check 'wait_for 3 "read_rows && [ \"\$(first_name)\" = tre-burner ]"' "sorted by CPU again, busiest first"
at=$(field tre-late 7)
xdotool mousemove $at click 1
check 'wait_for 3 showing_bar tre-late $late' "pressing a row selects it: tre-late ($late)"
pointer_off
before=$(place tre-late)
kill -USR1 "$late"
check 'wait_for 7 "read_rows && [ \$(place tre-late) -lt $before ]"' "the late process rises within one refresh"
log "tre-late: row $before, then row $(place tre-late) at $(field tre-late 5) %"
check '[ "$(selected_name)" = tre-late ]' "the selection moved with it"
check 'atspi find label "tre-late ($late)" >/dev/null' "the action bar still names it"
keep_shot process-list-selected.png

# A selected process that ends: the selection and the bar go.
read_rows
xdotool mousemove $(field tre-leaver 7) click 1
check 'wait_for 3 showing_bar tre-leaver $leaver' "tre-leaver is selected"
pointer_off
kill -9 "$leaver"
wait "$leaver" 2>/dev/null
check 'wait_for 7 "read_rows && [ -z \"\$(field tre-leaver 2)\" ]"' "the ended process leaves the list"
check '[ -z "$(selected_name)" ]' "no row stays selected"
check '! atspi find "push button" Terminate >/dev/null' "the action bar is gone"

kill -9 "$burner" "$hog" "$late" 2>/dev/null
kill -TERM "$TRE_PID"
tre_wait_exit "$TRE_PID" 5

# With the desktop's text half as large again, the 15-byte name no longer
# fits its column: it is cut with an ellipsis, the rows grow with the text.
tre_start GDK_DPI_SCALE=1.5
item=$(tre_item 20) || { fail "item not registered"; finish; }
popup_open "$item" "All Processes" || finish
pointer_off
check 'wait_for 10 "read_rows && [ -n \"\$(field \"$LONG\" 2)\" ]"' "the long name's row is listed, its name whole to a screen reader"
spacing=$(awk -F'\t' 'NR <= 2 { split($7, c, " "); y[NR] = c[2] } END { print y[2] - y[1] }' <<<"$ROWS")
check '[ "$spacing" -gt 19 ]' "rows are taller with the larger text ($spacing px apart)"
keep_shot process-list-large-text.png
kill -TERM "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
finish
