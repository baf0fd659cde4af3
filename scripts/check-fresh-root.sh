#!/usr/bin/env bash
# Runs the README's test command in a fresh Debian 12 root, to catch a
# package or file that only this machine has. Needs root and mmdebstrap.
#   bash scripts/check-fresh-root.sh [BASE_TARBALL]
# Without an argument the base tarball is kept in this script's own cache
# directory (${XDG_CACHE_HOME:-$HOME/.cache}/trevanto-fresh-root/base.tar) and
# made there on first use with mmdebstrap, from the mirror this machine's apt
# sources name.
set -euo pipefail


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
root=$(mktemp -d /tmp/trevanto-root-XXXXXX)
cleanup() {
  umount -R "$root" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
# The new root is a mount of its own, as a real system's is: the tests give
# themselves a private /tmp in a namespace, which needs "/" to be a mount.
mount --bind "$root" "$root"
mount --make-private "$root"
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q "$repo" "$root/src/trevanto"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI=true \
  bash -c 'cd /src/trevanto && bash .ci/run'
