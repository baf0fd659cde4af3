#!/usr/bin/env bash
# Runs a command in a private mount namespace with its own empty /tmp, so a
# test never meets the lock, the private directory or the files of another
# instance of the program on this machine (the user's own monitor, another
# test run).
#   private_tmp.sh [--net] [--pid] [--as UID] COMMAND [ARGS...]
# --net also gives the command its own network namespace: X servers' abstract
# sockets are shared across mount namespaces, not across network namespaces.
# --pid gives it a pid namespace of its own, with its own /proc.
# --as UID runs the command as that user and group, without supplementary
# groups, from a copy of the tests and the program made readable to it in the
# private /tmp (the checkout may sit in a directory only its owner can enter,
# such as root's home): arguments and TREVANTO_* paths into the checkout are
# pointed at the copy.
# Inside, TREVANTO_PRIVATE_TMP is set and a second call just runs the command.
#
# Any checkout works: one under /tmp (and a build tree there) is bound back
# into the private /tmp at its own path; where "/" is not a mount point (a
# chroot), the mounts are made private from the namespace's real root (see
# the end). Nested namespaces inside keep their propagation (unchanged).
set -euo pipefail
ns=() as=
while [ $# -gt 0 ]; do
  case $1 in
    --net) ns+=(--net); shift ;;
    --pid) ns+=(--pid --fork); shift ;;
    --as) as=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ -n "${TREVANTO_PRIVATE_TMP:-}" ]; then exec "$@"; fi
export TREVANTO_PRIVATE_TMP=1
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export TREVANTO_PT_SRC=$src TREVANTO_PT_AS=$as TREVANTO_PT_PID=0
case " ${ns[*]:-} " in *" --pid "*) TREVANTO_PT_PID=1 ;; esac
case " ${ns[*]:-} " in *" --net "*) TREVANTO_PT_NET=1 ;; *) TREVANTO_PT_NET=0 ;; esac
export TREVANTO_PT_NET

# What the private /tmp would hide: the checkout, the build tree, the working
# directory and the command's own files, where they lie under /tmp.
keep=()
add_keep() {
  local p
  p=$(realpath -e -- "$1" 2>/dev/null) || return 0
  [ -d "$p" ] || p=$(dirname "$p")
  case $p in /tmp/?*) keep+=("$p") ;; esac
}
add_keep "$src"
add_keep "$PWD"
for v in TREVANTO_BINARY TREVANTO_TEST_BIN_DIR TREVANTO_FIXTURES TREVANTO_SOURCE_DIR; do
  [ -n "${!v:-}" ] && add_keep "${!v}"
done
for a in "$@"; do case $a in /*) add_keep "$a" ;; esac; done
TREVANTO_PT_KEEP=$(printf '%s\n' "${keep[@]:-}" | LC_ALL=C sort -u)
export TREVANTO_PT_KEEP

# Runs in the new namespaces, before the command.
inner='
set -eu
exec 8</tmp
mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix || exit 99
# Bound back through the covered /tmp (fd 8), with the modes and owners of
# the directories on the way, outermost first, each once.
bound=()
while IFS= read -r p; do
  [ -n "$p" ] || continue
  inside=0
  for b in "${bound[@]}"; do case $p/ in "$b"/*) inside=1 ;; esac; done
  [ $inside = 0 ] || continue
  rel=${p#/tmp/} at=/tmp
  IFS=/ read -ra parts <<<"$rel"
  for part in "${parts[@]}"; do
    at=$at/$part
    [ -d "$at" ] && continue
    mkdir "$at"
    chmod "$(stat -c %a "/proc/self/fd/8${at#/tmp}")" "$at"
    chown "$(stat -c %u:%g "/proc/self/fd/8${at#/tmp}")" "$at"
  done
  mount --no-canonicalize --bind "/proc/self/fd/8/$rel" "$p" || exit 99
  bound+=("$p")
done <<<"$TREVANTO_PT_KEEP"
exec 8<&-
if [ "$TREVANTO_PT_PID" = 1 ]; then mount -t proc proc /proc || exit 99; fi
if [ "$TREVANTO_PT_NET" = 1 ]; then ip link set lo up 2>/dev/null || true; fi
if [ -n "$TREVANTO_PT_AS" ]; then
  tree=$(mktemp -d /tmp/trevanto-tree-XXXXXX)
  cp -r "$TREVANTO_PT_SRC/tests" "$tree/tests"
  mkdir "$tree/build"
  cp "${TREVANTO_BINARY:-$TREVANTO_PT_SRC/build/Trevanto}" "$tree/build/Trevanto"
  chmod -R a+rX,go-w "$tree"
  export TREVANTO_BINARY=$tree/build/Trevanto TREVANTO_SOURCE_DIR=$tree TREVANTO_FIXTURES=$tree/tests/fixtures
  [ -n "${TREVANTO_TEST_BIN_DIR:-}" ] && export TREVANTO_TEST_BIN_DIR=$tree/build
  srcs=("$TREVANTO_PT_SRC" "$(cd "$TREVANTO_PT_SRC" && pwd -P)")
  args=()
  for a in "$@"; do
    for s in "${srcs[@]}"; do case $a in "$s"/*) a=$tree/${a#"$s"/}; break ;; esac; done
    args+=("$a")
  done
  cd "$tree"
  exec setpriv --reuid="$TREVANTO_PT_AS" --regid="$TREVANTO_PT_AS" --clear-groups "${args[@]}"
fi
exec "$@"'

user=()
[ "$(id -u)" = 0 ] || user=(--map-root-user)
if unshare "${user[@]}" --mount --propagation private true 2>/dev/null; then
  exec unshare "${user[@]}" "${ns[@]}" --mount --propagation private bash -c "$inner" bash "$@"
fi
# "/" is not a mount point: a chroot, whose files lie on a mount outside it
# that may pass every mount made on it on to the system's own namespace, and
# where no user namespace may be made. From the new mount namespace this
# steps out to the namespace's real root (which root in a chroot can), makes
# every mount there private, and comes back to the same root and directory.
reroot='
import ctypes, os, sys, tempfile
top = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
cwd = os.getcwd()
step = tempfile.mkdtemp()
os.chroot(step)
os.fchdir(top)
for _ in range(256):
    os.chdir("..")
os.chroot(".")
inside = os.readlink("/proc/self/fd/%d" % top)
libc = ctypes.CDLL(None, use_errno=True)
MS_REC, MS_PRIVATE = 0x4000, 0x40000
if libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
    sys.exit("private_tmp: cannot make the mounts private: " + os.strerror(ctypes.get_errno()))
os.chroot(inside)
os.chdir(cwd)
os.rmdir(step)
os.close(top)
os.execvp(sys.argv[1], sys.argv[1:])
'
exec unshare "${user[@]}" "${ns[@]}" --mount --propagation unchanged python3 -c "$reroot" bash -c "$inner" bash "$@"
