#!/usr/bin/env bash
# Runs the README's test command in a fresh Debian 12 root, to catch a
# package or file that only this machine has. Needs root and mmdebstrap.
#   bash scripts/check-fresh-root.sh [BASE_TARBALL]
# The tarball is made once with:
#   mmdebstrap --variant=apt --include=ca-certificates,git,sudo bookworm base.tar http://deb.debian.org/debian
set -euo pipefail
base=${1:-/work/base.tar}
repo=$(cd "$(dirname "$0")/.." && pwd)
root=$(mktemp -d /tmp/trevanto-root-XXXXXX)
cleanup() {
  umount -R "$root/proc" "$root/sys" "$root/dev" "$root/tmp" 2>/dev/null || true
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
tar -C "$root" -xf "$base"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q "$repo" "$root/src/trevanto"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root CI=true \
  bash -c 'cd /src/trevanto && bash .ci/run'
