#!/usr/bin/env bash
# The "All Processes" page in the real panel host: a `sleep` started here is
# listed; selecting it and confirming terminate ends it by SIGTERM, kill by
# SIGKILL; and a selected process that ends and whose pid is taken by a new
# process before the confirmation leaves the newcomer alone.
#
# The whole session runs in a private pid namespace (with its own /proc and
# /tmp): the list then holds only this session's processes, so the sleep is
# among them, and ns_last_pid makes the pid reuse certain. Widgets are found
# through the accessibility bus and clicked with the real pointer.
if [ -z "${TREVANTO_PRIVATE_TMP:-}" ]; then
  exec bash "$(dirname "$0")/../private_tmp.sh" --net --pid bash "$0"
fi
source "$(dirname "$0")/lib.sh"
desk_start || finish

# Accessibility: the program's toolkit bridge talks to this bus.
unset NO_AT_BRIDGE
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$DESK_DIR/atspi.log" 2>&1 &
desk_track $!
wait_for 10 bus_has_name org.a11y.Bus || { fail "accessibility bus did not start"; finish; }

atspi() { "$PY" "$DESK_HERE/atspi.py" "$@"; }
# Clicks the centre of the first showing widget of a role with a text.
click_on() {
  local at
  at=$(atspi find "$1" "$2" | head -n1)
  [ -n "$at" ] || { log "no $1 \"$2\" on screen"; return 1; }
  xdotool mousemove $at click 1
}
showing() { atspi find "$1" "$2" >/dev/null; }
# Waits without starting a process (a `sleep` here would join the list).
pause() { desk_pause "$1"; }

# How a child of this shell ended, in $ENDED: 143 for SIGTERM, 137 for
# SIGKILL, 0 while it still runs after 3 s. Runs in this shell, which
# collects its children's statuses.
ENDED=
ended_by() {
  local pid=$1
  ENDED=0
  wait_for 3 "! tre_running $pid" || return
  wait "$pid"
  ENDED=$?
}

SHOTS=${TREVANTO_SCREENSHOTS:-}
keep_shot() { [ -n "$SHOTS" ] && shot "$SHOTS/$1"; return 0; }

sleep 1000 &
first=$!

tre_start
item=$(tre_item 20) || { fail "item not registered"; finish; }
all_id=$(sni menu "$item" | awk -F'\t' '$3 == "All Processes" {print $1}')
check '[ -n "$all_id" ]' "the menu has an All Processes entry"
xdotool mousemove 640 300
sni click "$item" "$all_id"
check 'wait_for 10 showing label "All Processes"' "the popup shows the All Processes page"
check 'wait_for 10 showing "table cell" sleep' "the sleep started by the test is listed"

# Selects the row of pid: tries each listed sleep until the bar names pid
# (a row of an ended sleep lasts until the next refresh).
select_pid() {
  local pid=$1 at
  for _ in 1 2 3; do
    while read -r at; do
      [ -n "$at" ] || continue
      xdotool mousemove $at click 1
      wait_for 2 showing label "sleep ($pid)" && return 0
    done <<<"$(atspi find "table cell" sleep)"
    pause 5.5
  done
  return 1
}

pause 1
keep_shot process-page.png
check 'select_pid "$first"' "pressing the row selects it: sleep ($first)"
check 'click_on "push button" Terminate' "terminate is offered"
check 'wait_for 3 showing label "Terminate sleep?"' "terminate asks for confirmation"
pause 2.5   # a refresh: the selected row is highlighted
keep_shot process-page-confirm.png
ended_by "$first"
check '[ "$ENDED" = 0 ]' "nothing is sent before the confirmation"
click_on "push button" Yes
ended_by "$first"
check '[ "$ENDED" = 143 ]' "yes ends the process by SIGTERM (status $ENDED)"

sleep 1000 &
second=$!
pause 5.5
check 'select_pid "$second"' "a second sleep is selected"
click_on "push button" Kill
check 'wait_for 3 showing label "Kill sleep?"' "kill asks for confirmation"
click_on "push button" Yes
ended_by "$second"
check '[ "$ENDED" = 137 ]' "yes ends the process by SIGKILL (status $ENDED)"

# The selected process ends and its pid goes to a newcomer before yes.
sleep 1000 &
third=$!
pause 5.5
check 'select_pid "$third"' "a third sleep is selected"
click_on "push button" Kill
check 'wait_for 3 showing label "Kill sleep?"' "kill asks for confirmation again"
kill -9 "$third"
wait "$third" 2>/dev/null
newcomer=
for _ in 1 2 3 4 5; do
  echo $((third - 1)) >/proc/sys/kernel/ns_last_pid
  sleep 1000 &
  newcomer=$!
  [ "$newcomer" = "$third" ] && break
  kill -9 "$newcomer"
  wait "$newcomer" 2>/dev/null
done
check '[ "$newcomer" = "$third" ]' "the newcomer got the selected pid $third"
click_on "push button" Yes
pause 1
ended_by "$newcomer"
check '[ "$ENDED" = 0 ]' "the newcomer with the reused pid is left alone"
check 'wait_for 3 sh -c "! \"$PY\" \"$DESK_HERE/atspi.py\" find \"push button\" Yes"' "the bar closes after yes"
kill -9 "$newcomer" 2>/dev/null
wait "$newcomer" 2>/dev/null

kill -TERM "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
finish
