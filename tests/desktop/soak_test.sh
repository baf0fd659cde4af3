#!/usr/bin/env bash
# The soak (tests/unit/soak_widget_test.cpp) once more in the test desktop:
# its indicator registers in the panel host, so every one of the 10,000 ticks
# also goes out over the session bus as the panel sees it.
source "$(dirname "$0")/lib.sh"
desk_start || finish

soak=${TREVANTO_TEST_BIN_DIR:-$DESK_HERE/../../build/tests}/soak_widget_test
[ -x "$soak" ] || { fail "no soak test at $soak"; finish; }
TREVANTO_SOAK_IN_DESKTOP=1 "$soak" >"$DESK_DIR/soak.log" 2>&1 &
soak_pid=$!
desk_track $soak_pid
check 'tre_item 20 >/dev/null' "the soak's indicator registers in the panel"
tre_wait_exit "$soak_pid" 500
check '[ "$EXIT_STATUS" = 0 ]' "soak passes in the desktop (status $EXIT_STATUS)"
grep '^soak' "$DESK_DIR/soak.log" >&2
finish
