#!/usr/bin/env bash
# A fatal signal while the popup is open and holds the pointer and keyboard:
# the crash report is written whole, the process ends by its signal at once,
# the crash dialog comes up, and the grab goes with the process: clicks and
# keys reach other windows again.
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/popup_lib.sh"
desk_start --wm || finish
ulimit -c 0
REPORT=$XDG_RUNTIME_DIR/Trevanto_crash.txt

probe_start || finish
probe_hit() {
  : >"$PROBE_LOG"
  xdotool mousemove "$PROBE_X" "$PROBE_Y" click 1
  xdotool key x
  wait_for 2 "grep -q press '$PROBE_LOG' && grep -q 'key x' '$PROBE_LOG'"
}

tre_start
item=$(tre_item 15) || { fail "item not registered"; finish; }
popup_open "$item" CPU || finish
# The grab holds: what the pointer and keyboard do stays with the popup (a
# click outside would close it, so only a key is tried).
: >"$PROBE_LOG"
xdotool key x
desk_pause 0.5
check '! grep -q "key x" "$PROBE_LOG"' "with the popup open a key does not reach the other window"

tre_stop "$TRE_PID" SEGV
tre_wait_exit "$TRE_PID" 5
check '[ "$EXIT_STATUS" = 139 ]' "the process ended by its SIGSEGV within 5 s (status $EXIT_STATUS)"
check 'grep -q "^Signal: SIGSEGV .*(11)$" "$REPORT" && grep -q "^Backtrace:" "$REPORT" && grep -q "^=== End Report ===" "$REPORT"' "the crash report is complete"
check '[ ! -e "$REPORT.new" ]' "no half-written report is left"
dialog() { xdotool search --onlyvisible --name '^Trevanto - Can you describe' | head -1; }
check 'wait_for 10 "[ -n \"\$(dialog)\" ]"' "the crash dialog is shown"
shot "$DESK_DIR/crash.png"
[ -n "${SHOT_DIR:-}" ] && mkdir -p "$SHOT_DIR" && cp "$DESK_DIR/crash.png" "$SHOT_DIR/crash_popup.png"
check 'probe_hit' "after the crash a click and a key reach the other window"
check '! xdotool search --onlyvisible --class Trevanto >/dev/null 2>&1' "the popup is gone with the process"

# The dialog belongs to the crashed program's session, not to the harness.
w=$(dialog)
if [ -n "$w" ]; then
  dpid=$(xdotool getwindowpid "$w" 2>/dev/null)
  [ -n "$dpid" ] && [ "$dpid" != 0 ] && kill "$dpid" 2>/dev/null
fi
finish
