#!/usr/bin/env bash
# The Debian package on a fresh Debian 12 root: it builds and passes lintian,
# apt installs it with its dependencies, the installed program starts in the
# test desktop (its item registers, a page opens with the installed icons),
# and apt remove takes every file of the package away again.
#
# Needs root (mounts and chroot) and the network (the mirror in the machine's
# own apt sources). The Debian base is made once with mmdebstrap and kept in
# the build directory.

# The mounts for the chroot live in the mount namespace lib.sh makes, so
# they go away with the test however it ends. apt in the fresh root reaches
# the mirror: no private network namespace.
DESK_KEEP_NET=1
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/popup_lib.sh"

SRC=$(cd "$DESK_HERE/../.." && pwd)
BUILD=$(realpath "${TREVANTO_TEST_BIN_DIR:-$SRC/build/tests}/..")
BASE=$BUILD/debian-base.tar
ROOT=$BUILD/package-root
ICONS=/usr/share/trevanto/icons

cleanup_root() {
  if [ -d "$ROOT" ]; then
    for m in tmp dev sys proc; do
      mountpoint -q "$ROOT/$m" && umount -R -l "$ROOT/$m"
    done
    rm -rf --one-file-system "$ROOT"
  fi
}
trap 'desk_cleanup; cleanup_root' EXIT
in_root() { chroot "$ROOT" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }

# The package, checked by lintian (errors fail the build).
deb=$(bash "$SRC/scripts/package.sh" 2>"$DESK_DIR/package.log" | tail -n1)
check '[ -f "$deb" ]' "package built and lintian finds no error"
[ -f "$deb" ] || { cat "$DESK_DIR/package.log" >&2; finish; }
log "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
grep -E '^[WE]: ' "$DESK_DIR/package.log" >&2

if [ ! -s "$BASE" ]; then
  mirror=$(bash "$SRC/scripts/apt-mirror.sh")
  [ -n "$mirror" ] || { fail "no mirror in this machine's apt sources"; finish; }
  rm -rf "$BASE.part"
  mmdebstrap --variant=apt --format=tar --include=ca-certificates bookworm "$BASE.part" "$mirror" >"$DESK_DIR/mmdebstrap.log" 2>&1 &&
    mv "$BASE.part" "$BASE" || { fail "mmdebstrap failed"; tail -n 20 "$DESK_DIR/mmdebstrap.log" >&2; finish; }
fi

cleanup_root
mkdir -p "$ROOT"
tar -xf "$BASE" -C "$ROOT"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
mount -t proc proc "$ROOT/proc"
mount --rbind /sys "$ROOT/sys"
mount --rbind /dev "$ROOT/dev"
# The test's own /tmp, where the session lives, is the root's /tmp too.
mount --bind /tmp "$ROOT/tmp"
cp "$deb" "$ROOT/root/"

# Every file of the fresh root before the package comes.
root_files() { (cd "$ROOT" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./tmp -o -path ./var/cache -o -path ./var/lib/apt/lists \) -prune -o -print | LC_ALL=C sort); }

in_root apt-get -o DPkg::Lock::Timeout=600 update -q >"$DESK_DIR/apt.log" 2>&1
check 'in_root apt-get -o DPkg::Lock::Timeout=600 install -y -q "/root/$(basename "$deb")" >>"$DESK_DIR/apt.log" 2>&1' \
  "apt installs the package with its dependencies"
in_root dpkg-query -W -f='${Status}\n' trevanto | grep -q 'install ok installed' || { fail "package not installed"; tail -n 30 "$DESK_DIR/apt.log" >&2; finish; }
in_root dpkg-query -L trevanto | LC_ALL=C sort >"$DESK_DIR/package-files"
before=$DESK_DIR/before
root_files >"$before"
check 'in_root test -x /usr/bin/Trevanto && [ -z "$(in_root ldd /usr/bin/Trevanto | grep "not found")" ]' \
  "installed program finds all its libraries"

# The installed program in the test desktop, started as the application
# menu starts it: by the command of the installed desktop file, found on the
# search path. The wrapper keeps the pid.
desktop_file=$ROOT/usr/share/applications/io.github.trevanto.Trevanto.desktop
check 'desktop-file-validate "$desktop_file"' "installed desktop file is valid"
menu_exec=$(sed -n 's/^Exec=//p' "$desktop_file")
check '[ -n "$menu_exec" ] && [ "${menu_exec#*%}" = "$menu_exec" ]' "menu command is plain ($menu_exec)"
cat >"$DESK_DIR/installed-trevanto" <<EOF
#!/bin/sh
exec chroot "$ROOT" /usr/bin/env PATH=/usr/local/bin:/usr/bin:/bin $menu_exec
EOF
chmod +x "$DESK_DIR/installed-trevanto"
TREVANTO_BINARY=$DESK_DIR/installed-trevanto
desk_start --wm || finish
# The popup's icons are opened from the installed directory: watch it.
inotifywait -m -q -e open --format %f "$ROOT$ICONS" >"$DESK_DIR/icon-opens" 2>/dev/null &
desk_track $!
sleep 0.3

# The wide image (xfce4-panel would get tiles), so one file shows the label.
write_settings '[general]' panelStyle=image
tre_start
item=$(tre_item 15) || {
  fail "installed program's item not registered"
  log "bus: $DBUS_SESSION_BUS_ADDRESS; as the root sees it:"
  sock=${DBUS_SESSION_BUS_ADDRESS#unix:path=}
  ls -la "$ROOT${sock%%,*}" "$ROOT$(dirname "${sock%%,*}")" >&2
  finish
}
check '[ -n "$item" ]' "installed program registers its item"
check '[ "$(readlink "/proc/$TRE_PID/exe")" = "$ROOT/usr/bin/Trevanto" ]' "the menu command runs /usr/bin/Trevanto"
check 'wait_for 5 test -f "$XDG_RUNTIME_DIR/Trevanto_b.png"' "installed program draws its panel image"

# A page opens and its icons come from the installed icon directory.
xdotool mousemove 640 10
cpu_id=$(sni menu "$item" | awk -F'\t' 'NR==1 {print $1}')
sni click "$item" "$cpu_id"
check 'wait_for 5 sh -c "xdotool search --onlyvisible --pid $TRE_PID | grep -q ."' "the CPU page opens in a window"
check 'wait_for 5 grep -qx emblem-system-symbolic.png "$DESK_DIR/icon-opens"' \
  "the page's icons are read from $ICONS"
sleep 0.5
shot "${PACKAGE_SHOT:-$DESK_DIR/package-page.png}"
xdotool key Escape

# The autostart entry names the installed program: either its path or the
# plain name, which the session's search path resolves to it. "Launch at
# Login" is switched on where the settings page draws its check box.
sleep 0.3
popup_open "$item" Settings && pop_click 394 496
entry=$HOME/.config/autostart/Trevanto.desktop
check 'wait_for 5 test -f "$entry"' "autostart entry written"
exec_value=$(sed -n 's/^Exec=//p' "$entry" 2>/dev/null)
resolved=$exec_value
case $exec_value in /*) ;; *) resolved=$(in_root sh -c "command -v '$exec_value'") ;; esac
check '[ "$resolved" = /usr/bin/Trevanto ]' "autostart entry starts the installed /usr/bin/Trevanto (Exec=$exec_value)"
xdotool key Escape

quit_id=$(sni menu "$item" | awk -F'\t' 'END {print $1}')
sni click "$item" "$quit_id"
tre_wait_exit "$TRE_PID" 10
check '[ "$EXIT_STATUS" = 0 ]' "installed program quits through its menu (status $EXIT_STATUS)"

# apt remove: no file of the package stays, nothing else changes.
check 'in_root apt-get -o DPkg::Lock::Timeout=600 remove -y -q trevanto >>"$DESK_DIR/apt.log" 2>&1' "apt removes the package"
check '! in_root dpkg-query -W -f="\${Status}\n" trevanto 2>/dev/null | grep -q installed' "package no longer installed"
left=$(while read -r f; do [ -e "$ROOT$f" ] && [ ! -d "$ROOT$f" ] && echo "$f"; done <"$DESK_DIR/package-files")
check '[ -z "$left" ]' "no file of the package is left"
[ -n "$left" ] && log "left behind: $left"
for d in /usr/share/trevanto /usr/share/doc/trevanto; do
  check '[ ! -e "$ROOT$d" ]' "$d is gone"
done
root_files >"$DESK_DIR/after"
# Gone are exactly the package's own files (and its dpkg records).
gone=$(LC_ALL=C comm -23 "$before" "$DESK_DIR/after" | sed 's|^\.||' | grep -v '^/var/lib/dpkg/info/trevanto\.')
unexpected=$(LC_ALL=C comm -23 <(echo "$gone") <(sed 's|/$||' "$DESK_DIR/package-files"))
check '[ -z "$unexpected" ]' "removing takes nothing that is not the package's"
[ -n "$unexpected" ] && log "also gone: $unexpected"
finish
