#!/usr/bin/env bash
# Refreshes assets/icons: the 16 x 16 symbolic icons the popup uses, copied
# from Debian's adwaita-icon-theme, and the one glyph that theme lacks
# (utilities-system-monitor-symbolic), drawn here in the same style.
# Needs the packages adwaita-icon-theme and python3-gi.
set -euo pipefail
cd "$(dirname "$0")/.."
theme=/usr/share/icons/Adwaita/16x16
out=assets/icons
mkdir -p "$out"

names=(
  emblem-system-symbolic go-up-symbolic go-down-symbolic view-grid-symbolic
  preferences-system-time-symbolic emblem-ok-symbolic radio-symbolic
  preferences-desktop-locale-symbolic preferences-desktop-appearance-symbolic
  preferences-system-network-symbolic dialog-warning-symbolic
  video-display-symbolic system-run-symbolic preferences-system-symbolic
  network-wired-symbolic drive-harddisk-symbolic edit-copy-symbolic
  security-medium-symbolic
)
for name in "${names[@]}"; do
  src=$(ls "$theme"/*/"$name".symbolic.png 2>/dev/null | head -n 1)
  if [ -z "$src" ]; then
    echo "missing in adwaita-icon-theme: $name" >&2
    exit 1
  fi
  install -m 0644 "$src" "$out/$name.png"
done

# A screen with a pulse line, black with anti-aliased alpha like the others.
/usr/bin/python3 - "$out/utilities-system-monitor-symbolic.png" <<'PY'
import math, sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib

S = 16
SUB = 4  # samples per pixel along each axis

def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))

def in_rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return math.hypot(x - cx, y - cy) <= r

pulse = [(3.0, 8.5), (5.5, 8.5), (7.0, 5.0), (9.0, 11.5), (10.5, 8.5), (13.0, 8.5)]

def covered(x, y):
    # Frame: outer rounded rectangle minus the inner one, 2 px thick.
    frame = in_rounded_rect(x, y, 0.0, 1.0, 16.0, 15.0, 2.5) and not in_rounded_rect(x, y, 2.0, 3.0, 14.0, 13.0, 0.8)
    if frame:
        return True
    for (ax, ay), (bx, by) in zip(pulse, pulse[1:]):
        if seg_dist(x, y, ax, ay, bx, by) <= 0.75:
            return True
    return False

data = bytearray()
for py in range(S):
    for px in range(S):
        hits = sum(covered(px + (i + 0.5) / SUB, py + (j + 0.5) / SUB)
                   for i in range(SUB) for j in range(SUB))
        data += bytes((0, 0, 0, round(255 * hits / (SUB * SUB))))

pb = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(data)), GdkPixbuf.Colorspace.RGB, True, 8, S, S, S * 4)
pb.savev(sys.argv[1], "png", [], [])
PY
echo "icons written to $out"
