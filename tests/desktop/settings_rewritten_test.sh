#!/usr/bin/env bash
# Changes on the settings page, Apply among them, while another process
# keeps rewriting the settings file (a dotfile manager, a second editor):
# the program keeps running, and the file is at every moment one complete
# version, the other writer's or the program's, never a mix or a cut one.
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/popup_lib.sh"
desk_start || finish
CONF=$(settings_file)
DIR=$(dirname "$CONF")

write_settings '[general]' panelStyle=image
tre_start
item=$(tre_item 10) || { fail "item not registered"; finish; }
popup_open "$item" Settings || finish

# The other writer replaces the file by rename, as careful programs do, with
# one of two complete versions, as fast as it can.
printf '[general]\ntheme=light\n\n[items]\ncpuPercent=true\n' >"$DESK_DIR/a"
printf '[general]\ntheme=light\n\n[items]\nswapUsed=false\n' >"$DESK_DIR/b"
bash -c 'while :; do cp "$1/a" "$2.w" && mv "$2.w" "$2"; cp "$1/b" "$2.w" && mv "$2.w" "$2"; done' \
  writer "$DESK_DIR" "$CONF" 2>/dev/null &
WRITER=$!
desk_track $WRITER

# Complete: one of the writer's versions, or the program's own (every kind
# once in [items], ending with its [colors] section).
complete() {
  local f=$DESK_DIR/seen
  cp "$CONF" "$f" 2>/dev/null || return 0
  cmp -s "$f" "$DESK_DIR/a" || cmp -s "$f" "$DESK_DIR/b" ||
    { [ "$(sed -n '/^\[items\]/,/^$/p' "$f" | grep -c '=')" = 7 ] && grep -qx '\[colors\]' "$f"; }
}
bad=0
ROW7=337 CHECK_X=350
for i in 1 2 3 4 5 6; do
  pop_click $CHECK_X $ROW7
  for _ in 1 2 3 4 5; do complete || bad=$((bad + 1)); done
done
# Apply (the language is unchanged: nothing to save, nothing to restart).
for _ in 1 2 3 4 5 6 7 8; do pop_click 200 200 5; done
pop_click 209 535
desk_pause 0.5
kill "$WRITER"
wait "$WRITER" 2>/dev/null
check 'tre_running $TRE_PID' "the program keeps running while the file is rewritten under it"
check '[ $bad = 0 ]' "every look at the file found one complete version ($bad not)"
check '[ -z "$(ls -A "$DIR" | grep -v -e "^settings.conf$" -e "^settings.conf.w$")" ]' \
  "no temporary file of the program is left ($(ls -A "$DIR" | tr '\n' ' '))"
beat=$(sni heartbeat "$item" 0.5)
check '[ -n "$beat" ] && [ "$beat" -lt 400 ]' "the main loop answers (${beat} ms)"
# The program's own next change is saved whole over the other writer's.
pop_click 200 200 4
for _ in 1 2 3 4 5 6 7 8; do pop_click 200 200 4; done
pop_click $CHECK_X $ROW7
check 'wait_for 5 "grep -q \"^\\[colors\\]\" \"$CONF\""' "the next change is saved as a complete file"
tre_stop "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
check '[ "$EXIT_STATUS" = 0 ]' "the program ends cleanly (status $EXIT_STATUS)"
finish
