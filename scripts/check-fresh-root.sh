#!/usr/bin/env bash
# Runs the README's test command in a fresh Debian 12 root, to catch a
# package or file that only this machine has. Needs root and mmdebstrap.
#   bash scripts/check-fresh-root.sh [--tmp-0700] [--root-not-mount] [BASE_TARBALL]
# --tmp-0700 places the clone under /tmp inside a directory only root may
# enter (/tmp/private/trevanto) in place of /src/trevanto, where the tests
# must bind it back into their private /tmp and give the unprivileged
# session a copy it can read. --root-not-mount leaves the new root a plain
# directory, as a hand-made chroot often is.
# Without an argument the base tarball is kept in this script's own cache
# directory (${XDG_CACHE_HOME:-$HOME/.cache}/trevanto-fresh-root/base.tar) and
# made there on first use with mmdebstrap, from the mirror this machine's apt
# sources name.
set -euo pipefail
clone=/src/trevanto root_mount=1
while [ $# -gt 0 ]; do
  case $1 in
    --tmp-0700) clone=/tmp/private/trevanto; shift ;;
    --root-not-mount) root_mount=0; shift ;;
    *) break ;;
  esac
done

cache=${XDG_CACHE_HOME:-$HOME/.cache}/trevanto-fresh-root
base=${1:-$cache/base.tar}
if [ ! -f "$base" ]; then
  if [ $# -gt 0 ]; then echo "no base tarball at $base" >&2; exit 2; fi
  url=$(bash "$(dirname "$0")/apt-mirror.sh")
  [ -n "$url" ] || { echo "no mirror in the apt sources of this machine" >&2; exit 2; }
  command -v mmdebstrap >/dev/null || { echo "needs mmdebstrap" >&2; exit 2; }
  mkdir -p "$cache"
  mmdebstrap --format=tar --variant=apt --include=ca-certificates,git,sudo bookworm "$base.part" "$url"
  mv "$base.part" "$base"
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
holder=$(mktemp -d /tmp/trevanto-root-XXXXXX)
cleanup() {
  umount -R "$holder" 2>/dev/null || true
  rm -rf --one-file-system "$holder"
}
trap cleanup EXIT
# The holder is a private mount of its own, so that nothing mounted in the
# new root reaches this system's namespace. The new root is that mount (as a
# real system's root is), or with --root-not-mount a directory in it.
mount --bind "$holder" "$holder"
mount --make-private "$holder"
root=$holder
if [ $root_mount = 0 ]; then root=$holder/root && mkdir "$root"; fi
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
mkdir -p "$root/$(dirname "$clone")"
[ "$clone" = /src/trevanto ] || chmod 0700 "$root/$(dirname "$clone")"
git clone -q "$repo" "$root$clone"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI=true \
  bash -c 'cd "$0" && bash .ci/run' "$clone"
