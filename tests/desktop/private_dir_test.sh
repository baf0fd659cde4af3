#!/usr/bin/env bash
# Where the label images go when the session's runtime directory cannot take
# them (relative, missing, read-only), or when another user holds
# /tmp/Trevanto-<uid>: a private directory of ours with an absolute theme
# path, the label still shows, and a directory the program made is gone
# after quit.
source "$(dirname "$0")/lib.sh"
desk_start || finish
# The wide image (this host would get tiles); Xfce is given it by its path.
write_settings '[general]' panelStyle=image

usual=/tmp/Trevanto-$(id -u)
theme_path() { sni props "$1" | sed -n 's/^IconThemePath=//p'; }

# Starts the program with the given environment, checks where the images
# went, quits through the menu; echoes nothing, sets SEEN_DIR.
SEEN_DIR=
run_once() {
  local what=$1
  shift
  tre_start "$@"
  local item
  item=$(tre_item 30) || { fail "$what: item not registered"; return; }
  check 'wait_for 5 "[[ \$(icon_file $item) == */Trevanto_* ]]"' "$what: the label image is shown"
  SEEN_DIR=$(theme_path "$item")
  check '[ "${SEEN_DIR#/}" != "$SEEN_DIR" ] && [ -f "$SEEN_DIR/Trevanto_b.png" ]' "$what: images in an absolute directory ($SEEN_DIR)"
  local quit_id
  quit_id=$(sni menu "$item" | awk -F'\t' 'END{print $1}')
  sni click "$item" "$quit_id"
  tre_wait_exit "$TRE_PID" 10
  check '[ "$EXIT_STATUS" = 0 ]' "$what: quit ends the program"
}

mkdir -p "$DESK_DIR/cwd" "$DESK_DIR/ro"
mount -t tmpfs -o ro,mode=0700 tmpfs "$DESK_DIR/ro" 2>/dev/null || log "note: no read-only mount here"
cd "$DESK_DIR/cwd"
for rt in run/user/0 "$DESK_DIR/missing" "$DESK_DIR/ro"; do
  [ "$rt" = "$DESK_DIR/ro" ] && ! mountpoint -q "$DESK_DIR/ro" && continue
  run_once "runtime directory '$rt'" XDG_RUNTIME_DIR="$rt"
  check '[ "$SEEN_DIR" = "$usual" ]' "runtime directory '$rt': the private directory under /tmp takes the images"
  check '[ ! -e "$usual" ]' "runtime directory '$rt': the directory we made is removed at quit"
  check '[ -z "$(ls "$DESK_DIR/cwd")" ]' "runtime directory '$rt': nothing in the working directory"
done
cd - >/dev/null

# Another user holds the usual name: one fresh directory, gone after quit,
# and the other user's directory untouched.
mkdir -m 0755 "$usual"
chown 65534:65534 "$usual"
run_once "foreign $usual" XDG_RUNTIME_DIR=
check '[ "${SEEN_DIR#"$usual"-}" != "$SEEN_DIR" ]' "foreign $usual: a fresh directory of our own ($SEEN_DIR)"
check '[ ! -e "$SEEN_DIR" ]' "foreign $usual: our directory is removed at quit"
check '[ -d "$usual" ] && [ -z "$(ls -A "$usual")" ]' "foreign $usual: the other user's directory untouched"
finish
