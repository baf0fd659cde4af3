#!/usr/bin/env bash
# One instance per user: a second start leaves at once, stale or planted lock
# files never stop a start, and SIGTERM removes the lock.
source "$(dirname "$0")/lib.sh"
desk_start || finish

running() { [ -d "/proc/$1" ] && [ "$(awk '{print $3}' "/proc/$1/stat")" != Z ]; }

# A second start exits 0 at once and leaves the lock untouched.
rm -f "$LOCK"
tre_start
first=$TRE_PID
tre_item 10 >/dev/null || fail "first instance registered"
before=$(stat -c '%i %Y %s' "$LOCK"; cat "$LOCK")
tre_start
tre_wait_exit "$TRE_PID" 5
check '[ "$EXIT_STATUS" = 0 ]' "second start exits with status 0 (got $EXIT_STATUS)"
check '[ "$(stat -c "%i %Y %s" "$LOCK"; cat "$LOCK")" = "$before" ]' "lock file unchanged by the second start"
check 'running $first' "first instance keeps running"

# SIGTERM: status 0 and the lock is gone.
kill -TERM "$first"
tre_wait_exit "$first" 5
check '[ "$EXIT_STATUS" = 0 ]' "SIGTERM ends the program with status 0 (got $EXIT_STATUS)"
check '[ ! -e "$LOCK" ]' "SIGTERM removes the lock file"

# Stale or hostile contents never block a start; ours replaces them.
sh -c 'exit 0' & dead=$!; wait $dead
for content in "$dead" "garbage" "-1" "0" "1"; do
  printf '%s' "$content" >"$LOCK"
  tre_start
  sleep 0.8
  check 'running $TRE_PID' "lock holding '$content' does not stop the start"
  check '[ "$(cat "$LOCK")" = "$TRE_PID" ]' "lock holding '$content' is taken over"
  kill -TERM "$TRE_PID"; tre_wait_exit "$TRE_PID" 5
done

# A planted link is not followed: its target stays as it was.
echo "precious" >"$DESK_DIR/target"
ln -sf "$DESK_DIR/target" "$LOCK"
tre_start
sleep 0.8
check 'running $TRE_PID' "program starts with a link at the lock path"
check '[ "$(cat "$DESK_DIR/target")" = precious ]' "link target untouched"
kill -TERM "$TRE_PID"; tre_wait_exit "$TRE_PID" 5
check '[ -L "$LOCK" ] && [ "$(cat "$DESK_DIR/target")" = precious ]' "link and target untouched after exit"
rm -f "$LOCK"

# A lock file that belongs to somebody else is not ours to use or change.
printf 'theirs' >"$LOCK"
chown 65534:65534 "$LOCK"
tre_start
sleep 0.8
check 'running $TRE_PID' "program starts beside a lock file of another user"
check '[ "$(cat "$LOCK")" = theirs ]' "another user's lock file unchanged"
kill -TERM "$TRE_PID"; tre_wait_exit "$TRE_PID" 5
check '[ -e "$LOCK" ]' "another user's lock file not removed"
rm -f "$LOCK"

# Twenty simultaneous starts leave exactly one instance.
pids=()
for i in $(seq 20); do tre_start; pids+=("$TRE_PID"); done
sleep 3
alive=0
for p in "${pids[@]}"; do running "$p" && alive=$((alive + 1)) && survivor=$p; done
check '[ $alive = 1 ]' "twenty simultaneous starts leave one instance (alive: $alive)"
check '[ "$(cat "$LOCK")" = "${survivor:-none}" ]' "the lock names the survivor"
for p in "${pids[@]}"; do
  if ! running "$p"; then
    tre_wait_exit "$p" 1
    [ "$EXIT_STATUS" = 0 ] || fail "a refused start exited with $EXIT_STATUS"
  fi
done
kill -TERM "${survivor:-0}" 2>/dev/null
finish
