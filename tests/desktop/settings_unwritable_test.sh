#!/usr/bin/env bash
# A settings directory that cannot be written, first on a read-only and then
# on a full filesystem (a small tmpfs mounted over it inside the test's own
# mount namespace): switching a row off on the settings page still takes
# effect in the running program, the program keeps running, and the file
# that was there stays as it was, with no temporary file left beside it.
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/popup_lib.sh"
desk_start || finish
CONF=$(settings_file)
DIR=$(dirname "$CONF")

write_settings '[general]' panelStyle=image '' '[items]' cpuPercent=true memoryFree=true swapUsed=true
cp "$CONF" "$DESK_DIR/conf.orig"
mount -t tmpfs -o size=16k,mode=0700 tmpfs "$DIR" || { fail "no tmpfs over the settings directory"; finish; }
cp "$DESK_DIR/conf.orig" "$CONF"
mount -o remount,ro "$DIR" || { fail "the tmpfs could not be made read-only"; finish; }
touch "$DIR/probe" 2>/dev/null && fail "the settings directory is writable"

tre_start
item=$(tre_item 10) || { fail "item not registered"; finish; }
label_has() { convert "$(icon_file "$item")" -format %c histogram:info: | grep -qi "$1"; }
wait_for 5 label_has "#FF6070" || fail "the label does not show the swap reading"
popup_open "$item" Settings || finish
# The swap row's check box (the seventh row with the defaults' order is the
# third here, as the file lists three items first).
SWAP_ROW=177 CHECK_X=350
shot "$DESK_DIR/page.png"
[ -n "${SHOT_DIR:-}" ] && mkdir -p "$SHOT_DIR" && cp "$DESK_DIR/page.png" "$SHOT_DIR/settings_unwritable.png"

unchanged() { cmp -s "$CONF" "$DESK_DIR/conf.orig" && [ "$(ls -A "$DIR" | grep -v '^fill$')" = settings.conf ]; }
for fs in read-only full; do
  if [ $fs = full ]; then
    mount -o remount,rw "$DIR"
    dd if=/dev/zero of="$DIR/fill" bs=4k count=64 2>/dev/null
    if echo x >"$DIR/more" 2>/dev/null; then fail "the tmpfs is not full"; fi
    rm -f "$DIR/more"
  fi
  pop_click $CHECK_X $SWAP_ROW
  desk_pause 1
  check 'tre_running $TRE_PID' "$fs: the program keeps running after the change"
  check 'unchanged' "$fs: the settings file is kept whole, nothing left beside it ($(ls -A "$DIR" | tr '\n' ' '))"
  beat=$(sni heartbeat "$item" 0.5)
  check '[ -n "$beat" ] && [ "$beat" -lt 400 ]' "$fs: the main loop answers (${beat} ms)"
done
# The two clicks switched the row off and on again; one more shows the
# change still reaches the label although nothing could be saved.
pop_click $CHECK_X $SWAP_ROW
no_red() { ! label_has "#FF6070"; }
check 'wait_for 5 no_red' "the change takes effect in the running program"
check 'unchanged' "and the file still holds what it held"
tre_stop "$TRE_PID"
tre_wait_exit "$TRE_PID" 5
check '[ "$EXIT_STATUS" = 0 ]' "the program ends cleanly (status $EXIT_STATUS)"
umount "$DIR"
finish
