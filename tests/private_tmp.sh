#!/usr/bin/env bash
# Runs a command in a private mount namespace with its own empty /tmp, so a
# test never meets the lock, the private directory or the files of another
# instance of the program on this machine (the user's own monitor, another
# test run).
#   private_tmp.sh [--net] COMMAND [ARGS...]
# --net also gives the command its own network namespace: X servers' abstract
# sockets are shared across mount namespaces, not across network namespaces.
# Inside, TREVANTO_PRIVATE_TMP is set and a second call just runs the command.
set -euo pipefail
net=()
if [ "${1:-}" = --net ]; then net=(--net); shift; fi
if [ -n "${TREVANTO_PRIVATE_TMP:-}" ]; then exec "$@"; fi
export TREVANTO_PRIVATE_TMP=1
user=()
[ "$(id -u)" = 0 ] || user=(--map-root-user)
exec unshare "${user[@]}" "${net[@]}" --mount --propagation private bash -c '
  mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -m 1777 /tmp/.X11-unix || exit 99
  if [ -n "$0" ]; then ip link set lo up 2>/dev/null || true; fi
  exec "$@"' "${net[*]:-}" "$@"
