#!/usr/bin/env bash
# The command line: --help and --version answer and leave, an unknown
# option is refused with the usage, no display gives one line and leaves no
# files, and a second start opens the running instance's popup.
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/popup_lib.sh"
desk_start || finish
OUT=$DESK_DIR/out ERR=$DESK_DIR/err

# Runs the binary with a time limit (a start that did not leave ends at
# once); sets RC.
run() { timeout 10 "$TREVANTO_BINARY" "$@" >"$OUT" 2>"$ERR"; RC=$?; }

run --help
check '[ "$RC" = 0 ] && grep -q "^Usage: Trevanto" "$OUT" && grep -q -- "--version" "$OUT" && [ ! -s "$ERR" ]' \
  "--help prints the usage and exits 0 (rc $RC)"
run --version
check '[ "$RC" = 0 ] && grep -qx "Trevanto [0-9][0-9.]*" "$OUT"' "--version prints the version and exits 0 ($(cat "$OUT"), rc $RC)"
for bad in --bogus -x extra; do
  run "$bad"
  check '[ "$RC" = 2 ] && grep -q "^Usage: Trevanto" "$ERR" && [ ! -s "$OUT" ]' "'$bad' prints the usage on stderr and exits 2 (rc $RC)"
done
check '! sni find tre-vanto' "none of these started the monitor"

# No display, no runtime directory: the one place files could be left is /tmp.
before=$(ls -A /tmp | sort)
timeout 10 env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR "$TREVANTO_BINARY" >"$OUT" 2>"$ERR"
RC=$?
check '[ "$RC" = 1 ] && [ "$(cat "$ERR")" = "Trevanto: cannot open display" ] && [ ! -s "$OUT" ]' \
  "no display: one line on stderr, exit 1 (rc $RC: $(head -c 200 "$ERR"))"
check '[ "$(ls -A /tmp | sort)" = "$before" ]' "no display: nothing left in /tmp ($(comm -13 <(echo "$before") <(ls -A /tmp | sort) | tr '\n' ' '))"

# A second start while one runs: the running one shows its popup, the second
# leaves with status 0, one instance stays.
tre_start
first=$TRE_PID
item=$(tre_item 30) || { fail "item not registered"; finish; }
check '! popup_geometry' "no popup before the second start"
xdotool mousemove 500 300
desk_usec; t0=$DESK_USEC
tre_start
tre_wait_exit "$TRE_PID" 10
check '[ "$EXIT_STATUS" = 0 ]' "the second start exits 0 (got $EXIT_STATUS)"
check 'wait_for 5 popup_geometry' "the running instance's popup appears"
desk_usec
log "second start to popup: $(((DESK_USEC - t0) / 1000)) ms"
shot "$DESK_DIR/second_start.png"
check 'tre_running $first' "the first instance keeps running"
check '[ "$(cat "$LOCK")" = "$first" ]' "the lock still names the first instance"
xdotool key Escape
check 'wait_for 5 "! popup_geometry"' "Escape closes it"
finish
