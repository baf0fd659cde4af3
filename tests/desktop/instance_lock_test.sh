#!/usr/bin/env bash
# One instance per user: a second start leaves at once, stale or planted lock
# files never stop a start nor let a second instance in, and SIGTERM removes
# the lock.
source "$(dirname "$0")/lib.sh"
desk_start || finish

# Waits until the lock file $2 (the usual one by default) names pid $1.
lock_names() { wait_for 30 sh -c "[ \"\$(cat '${2:-$LOCK}' 2>/dev/null)\" = '$1' ]"; }
FALLBACK=$XDG_RUNTIME_DIR/Trevanto.lock

# A second start exits 0 at once and leaves the lock untouched.
tre_start
first=$TRE_PID
tre_item 30 >/dev/null || fail "first instance registered"
before=$(stat -c '%i %Y %s' "$LOCK"; cat "$LOCK")
tre_start
tre_wait_exit "$TRE_PID" 5
check '[ "$EXIT_STATUS" = 0 ]' "second start exits with status 0 (got $EXIT_STATUS)"
check '[ "$(stat -c "%i %Y %s" "$LOCK"; cat "$LOCK")" = "$before" ]' "lock file unchanged by the second start"
check 'tre_running $first' "first instance keeps running"

# SIGTERM: status 0 and the lock is gone.
tre_stop "$first"
tre_wait_exit "$first" 5
check '[ "$EXIT_STATUS" = 0 ]' "SIGTERM ends the program with status 0 (got $EXIT_STATUS)"
check '[ ! -e "$LOCK" ]' "SIGTERM removes the lock file"

# Stale or hostile contents never block a start; ours replaces them.
sh -c 'exit 0' & dead=$!; wait $dead
for content in "$dead" "garbage" "-1" "0" "1"; do
  printf '%s' "$content" >"$LOCK"
  tre_start
  check 'lock_names $TRE_PID' "lock holding '$content' is taken over"
  check 'tre_running $TRE_PID' "lock holding '$content' does not stop the start"
  tre_stop "$TRE_PID"; tre_wait_exit "$TRE_PID" 5
done

# What may be planted at the lock path: a link to one of the user's files, a
# second (hard) name of such a file, a file of another user. None is written
# through, the program starts, and one instance per user still holds (the
# lock moves to the private directory).
mkdir -p "$HOME/.ssh"
for kind in symlink hardlink foreign; do
  printf 'ssh-ed25519 AAAA user@host\n' >"$HOME/.ssh/authorized_keys"
  rm -f "$LOCK"  # the private /tmp's, never the machine's
  case $kind in
    symlink) ln -s "$HOME/.ssh/authorized_keys" "$LOCK" ;;
    hardlink) ln "$HOME/.ssh/authorized_keys" "$LOCK" ;;
    foreign) printf 'theirs' >"$LOCK"; chown 65534:65534 "$LOCK" ;;
  esac
  tre_start
  first=$TRE_PID
  check 'lock_names $first "$FALLBACK"' "$kind at the lock path: the lock is taken in the private directory"
  check 'tre_running $first' "$kind at the lock path: the program starts"
  check '[ "$(cat "$HOME/.ssh/authorized_keys")" = "ssh-ed25519 AAAA user@host" ]' "$kind at the lock path: the user's file is untouched"
  [ $kind = foreign ] && check '[ "$(cat "$LOCK")" = theirs ]' "another user's lock file unchanged"
  tre_start
  tre_wait_exit "$TRE_PID" 5
  check '[ "$EXIT_STATUS" = 0 ] && tre_running $first' "$kind at the lock path: a second start still leaves (status $EXIT_STATUS)"
  tre_stop "$first"; tre_wait_exit "$first" 5
  check '[ ! -e "$FALLBACK" ] && [ -e "$LOCK" ]' "$kind at the lock path: only our own lock is removed"
  check '[ "$(cat "$HOME/.ssh/authorized_keys")" = "ssh-ed25519 AAAA user@host" ]' "$kind at the lock path: the user's file is untouched after exit"
done
rm -f "$LOCK"

# Another user's file at the lock path, removed by them (sticky /tmp lets its
# owner) once the first instance runs: a second start still finds the first.
printf 'theirs' >"$LOCK"; chown 65534:65534 "$LOCK"
tre_start
first=$TRE_PID
check 'lock_names $first "$FALLBACK"' "planted lock: the first instance locks in the private directory"
rm -f "$LOCK"
tre_start
tre_wait_exit "$TRE_PID" 5
check '[ "$EXIT_STATUS" = 0 ] && tre_running $first' "planted lock removed: a second start still leaves (status $EXIT_STATUS)"
tre_stop "$first"; tre_wait_exit "$first" 5
rm -f "$LOCK"

# Twenty simultaneous starts leave exactly one instance.
pids=()
for i in $(seq 20); do tre_start; pids+=("$TRE_PID"); done
count_running() {
  local n=0 p
  for p in "${pids[@]}"; do tre_running "$p" && n=$((n + 1)); done
  echo $n
}
wait_for 20 sh -c "[ \"\$(cat '$LOCK' 2>/dev/null)\" != '' ]"
# The refused starts leave at once; wait until only one runs.
wait_for 20 '[ "$(count_running)" -le 1 ]'
survivor=
alive=0
for p in "${pids[@]}"; do tre_running "$p" && alive=$((alive + 1)) && survivor=$p; done
check '[ $alive = 1 ]' "twenty simultaneous starts leave one instance (alive: $alive)"
check '[ "$(cat "$LOCK")" = "${survivor:-none}" ]' "the lock names the survivor"
for p in "${pids[@]}"; do
  if ! tre_running "$p"; then
    tre_wait_exit "$p" 1
    [ "$EXIT_STATUS" = 0 ] || fail "a refused start exited with $EXIT_STATUS"
  fi
done
[ -n "$survivor" ] && tre_stop "$survivor"
finish
