#!/usr/bin/env bash
# Prints the first Debian mirror of this machine's own apt sources (the
# deb822 file of Debian 12, else the one-line sources.list that mmdebstrap
# and older systems write), so no script names a mirror of its own.
f=/etc/apt/sources.list.d/debian.sources
if [ -r "$f" ] && grep -q '^URIs:' "$f"; then
  awk '/^URIs:/ { print $2; exit }' "$f"
  exit 0
fi
[ -r /etc/apt/sources.list ] &&
  awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\//) { print $i; exit } }' /etc/apt/sources.list
