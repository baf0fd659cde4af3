#!/usr/bin/env bash
# SIGTERM (a logout) and SIGINT (Ctrl+C) end the program as Quit does: with
# status 0, the lock file gone and no label image left, in the runtime
# directory or in the private directory made under /tmp, which goes too.
source "$(dirname "$0")/lib.sh"
desk_start || finish

usual=/tmp/Trevanto-$(id -u)
session_rt=$XDG_RUNTIME_DIR
# Our files wherever the images and the lock may go.
leftovers() {
  find "$session_rt" -maxdepth 2 -name 'Trevanto*' 2>/dev/null
  find /tmp -maxdepth 1 -name 'Trevanto*' 2>/dev/null
}

# SIGNAL STYLE RUNTIME-DIR (the session's, or none)
while read -r sig style rt; do
  if [ "$rt" = session ]; then rt=$session_rt; else rt=; fi
  what="$sig, $style, runtime directory '${rt:-none}'"
  write_settings '[general]' "panelStyle=$style"
  tre_start XDG_RUNTIME_DIR="$rt"
  item=$(tre_item 30) || { fail "$what: item not registered"; continue; }
  check 'wait_for 5 "icon_file $item"' "$what: the label is shown"
  check '[ -n "$(leftovers)" ]' "$what: images written ($(leftovers | tr '\n' ' '))"
  [ -n "$rt" ] || check '[ -d "$usual" ]' "$what: the private directory made under /tmp"
  tre_stop "$TRE_PID" "$sig"
  tre_wait_exit "$TRE_PID" 10
  check '[ "$EXIT_STATUS" = 0 ]' "$what: ends with status 0 (got $EXIT_STATUS)"
  check '[ ! -e "$LOCK" ]' "$what: the lock file is gone"
  check '[ -z "$(leftovers)" ]' "$what: nothing left ($(leftovers | tr '\n' ' '))"
done <<'CASES'
TERM tiles session
INT image session
TERM image none
INT tiles none
CASES
finish
