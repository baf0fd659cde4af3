#!/usr/bin/env bash
# A settings portal that answers with the wrong types, never answers, or
# floods SettingChanged (tests/desktop/fake_portal.py): the program still
# asks it with Read, keeps running, keeps a sane theme (light when the answer
# means nothing), keeps its main loop answering, and follows a good answer
# again afterwards.
here=$(dirname "$0")
source "$here/lib.sh"
desk_start || finish

TRACE=$DESK_DIR/trace
last_applied() { tail -n1 "$TRACE" 2>/dev/null; }
ctl() { gdbus call --session -d org.freedesktop.portal.Desktop -o /control -m "org.trevanto.test.FakePortal.$1" "${@:2}"; }
reads() { ctl Reads | tr -dc 0-9; }

"$PY" "$DESK_HERE/fake_portal.py" wrong >"$DESK_DIR/fake-portal.log" 2>&1 &
desk_track $!
wait_for 10 bus_has_name org.freedesktop.portal.Desktop || { fail "fake portal did not start"; finish; }

# 1. Wrong types, from the first read at start-up on.
tre_start TREVANTO_THEME_TRACE="$TRACE"
item=$(tre_item 15) || { fail "item not registered"; finish; }
check '[ "$(reads)" -ge 1 ]' "start-up sends its Read ($(reads))"
check '[ "$(last_applied)" = light ]' "a reply of the wrong type at start-up leaves the light fallback"
# Every further wrong reply, each asked for by a good signal; malformed
# signals among them.
for i in 2 3 4 5 6 7 8; do
  n=$(reads)
  ctl EmitBad >/dev/null
  ctl Emit >/dev/null
  wait_for 5 "[ \$(reads) -gt $n ]" || fail "wrong reply $i: the signal brought no Read"
done
sleep 0.7 # the last answer lands
check 'tre_running $TRE_PID' "the program survives seven wrong replies and six malformed signals"
check '! grep -qx dark "$TRACE"' "no wrong reply turned the theme dark ($(sort "$TRACE" | uniq -c | tr '\n' ' '))"
beat=$(sni heartbeat "$item" 1)
check '[ -n "$beat" ] && [ "$beat" -lt 400 ]' "the main loop answers after the wrong replies (${beat} ms)"

# A good answer is followed again.
ctl SetMode '"dark"' >/dev/null
ctl Emit >/dev/null
check 'wait_for 5 "[ \"\$(tail -n1 $TRACE)\" = dark ]"' "a good answer after the wrong ones turns the theme dark"

# 2. A portal that never answers: the Read goes out, the main loop goes on,
# the time-out keeps the theme as it is, and a good answer later is followed.
ctl SetMode '"hang"' >/dev/null
n=$(reads)
a=$(wc -l <"$TRACE")
ctl Emit >/dev/null
wait_for 5 "[ \$(reads) -gt $n ]"
check '[ "$(reads)" -gt "$n" ]' "the program sends its Read to the silent portal"
beat=$(sni heartbeat "$item" 1.5)
check '[ -n "$beat" ] && [ "$beat" -lt 400 ]' "the main loop answers while the Read waits (${beat} ms)"
check '[ "$(wc -l <"$TRACE")" = "$a" ]' "the unanswered Read keeps the dark theme, without a restyle"
ctl SetMode '"light"' >/dev/null
ctl Emit >/dev/null
check 'wait_for 5 "[ \"\$(tail -n1 $TRACE)\" = light ]"' "after the silence a good answer is followed again (light)"

# A start with the portal silent: one Read, one time-out, then running.
ctl SetMode '"hang"' >/dev/null
tre_stop "$TRE_PID"
tre_wait_exit "$TRE_PID" 10
: >"$TRACE"
n=$(reads)
tre_start TREVANTO_THEME_TRACE="$TRACE"
item=$(tre_item 15) || { fail "item not registered with a silent portal"; finish; }
check '[ $(( $(reads) - n )) = 1 ]' "a start with a silent portal reads it once ($(( $(reads) - n )))"
check '[ "$(last_applied)" = light ]' "and starts light"

# 3. A flood: 20000 signals at once, alternating, the last one dark.
ctl SetMode '"light"' >/dev/null
n=$(reads)
a=$(wc -l <"$TRACE")
sni heartbeat "$item" 4 >"$DESK_DIR/beat" &
beat_pid=$!
ctl Flood 20001 >/dev/null
wait "$beat_pid"
sleep 1.5
flood_reads=$(( $(reads) - n ))
log "reads for the flood: $flood_reads; restyles: $(( $(wc -l <"$TRACE") - a ))"
check 'tre_running $TRE_PID' "the program survives 20001 signals"
check '[ "$flood_reads" -ge 1 ] && [ "$flood_reads" -le 8 ]' "the flood is read a few times, not once per signal ($flood_reads)"
check '[ "$(last_applied)" = dark ]' "after the flood the theme is the last one signalled (dark)"
check '[ "$(cat "$DESK_DIR/beat")" -lt 1000 ]' "the main loop answers during the flood ($(cat "$DESK_DIR/beat") ms)"
tre_stop "$TRE_PID"
tre_wait_exit "$TRE_PID" 10
check '[ "$EXIT_STATUS" = 0 ]' "the program ends cleanly (status $EXIT_STATUS)"
finish
