#!/usr/bin/python3
"""Finds an image drawn 1:1 inside a screenshot.

  find_image.py SHOT NEEDLE [X Y W H]
  find_image.py --ink SHOT X Y W H    pixels in the box that stand out from
                                      its most common colour
  find_image.py --ink-run SHOT X Y H GAP
                                      how far ink reaches right of X in rows
                                      Y..Y+H before GAP empty columns
  find_image.py --first-change A B X Y W H
                                      the leftmost column of the box where
                                      two screenshots differ (-1 for none)

Only the needle's opaque pixels are compared (its translucent pixels mix
with whatever lies beneath them). Prints "X Y" of the best place and the
share of opaque pixels that match there; exit 0 when at least 97 % match
within a small tolerance, 1 otherwise, 2 on unreadable files.
"""
import os
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

# How far a channel may be off: FIND_TOLERANCE for hosts whose compositor
# shifts colours a little (GNOME Shell's by up to about 20 levels).
TOLERANCE = int(os.environ.get("FIND_TOLERANCE", "6"))
NEEDED = 0.97


def load(path):
    pb = GdkPixbuf.Pixbuf.new_from_file(path)
    if not pb.get_has_alpha():
        pb = pb.add_alpha(False, 0, 0, 0)
    return pb.get_width(), pb.get_height(), pb.get_rowstride(), pb.get_pixels()


def ink(argv):
    sw, sh, stride, px = load(argv[2])
    x0, y0, w, h = (int(v) for v in argv[3:7])
    counts = {}
    box = []
    for y in range(max(0, y0), min(sh, y0 + h)):
        for x in range(max(0, x0), min(sw, x0 + w)):
            o = y * stride + x * 4
            c = (px[o], px[o + 1], px[o + 2])
            box.append(c)
            counts[c] = counts.get(c, 0) + 1
    if not box:
        print(0)
        return 0
    bg = max(counts, key=counts.get)
    print(sum(1 for c in box if sum(abs(a - b) for a, b in zip(c, bg)) > 120))
    return 0


def ink_run(argv):
    sw, sh, stride, px = load(argv[2])
    x0, y0, h, gap = (int(v) for v in argv[3:7])
    rows = range(max(0, y0), min(sh, y0 + h))

    def colour(x, y):
        o = y * stride + x * 4
        return (px[o], px[o + 1], px[o + 2])

    counts = {}
    for y in rows:
        for x in range(max(0, x0), sw):
            c = colour(x, y)
            counts[c] = counts.get(c, 0) + 1
    if not counts:
        print(0)
        return 0
    bg = max(counts, key=counts.get)
    last, empty = x0 - 1, 0
    for x in range(max(0, x0), sw):
        if any(sum(abs(a - b) for a, b in zip(colour(x, y), bg)) > 120 for y in rows):
            last, empty = x, 0
        else:
            empty += 1
            if empty >= gap:
                break
    print(last - x0 + 1)
    return 0


def first_change(argv):
    aw, ah, astride, apx = load(argv[2])
    bw, bh, bstride, bpx = load(argv[3])
    x0, y0, w, h = (int(v) for v in argv[4:8])
    for x in range(max(0, x0), min(aw, bw, x0 + w)):
        for y in range(max(0, y0), min(ah, bh, y0 + h)):
            a, b = y * astride + x * 4, y * bstride + x * 4
            if sum(abs(apx[a + i] - bpx[b + i]) for i in range(3)) > 60:
                print(x)
                return 0
    print(-1)
    return 0


def main(argv):
    if argv[1] == "--ink":
        return ink(argv)
    if argv[1] == "--ink-run":
        return ink_run(argv)
    if argv[1] == "--first-change":
        return first_change(argv)
    try:
        sw, sh, sstride, spx = load(argv[1])
        nw, nh, nstride, npx = load(argv[2])
    except Exception as e:  # noqa: BLE001
        print(e, file=sys.stderr)
        return 2
    x0, y0, w, h = (int(v) for v in argv[3:7]) if len(argv) >= 7 else (0, 0, sw, sh)
    x1, y1 = min(sw, x0 + w), min(sh, y0 + h)

    opaque = []
    for y in range(nh):
        for x in range(nw):
            o = y * nstride + x * 4
            if npx[o + 3] == 255:
                opaque.append((x, y, npx[o], npx[o + 1], npx[o + 2]))
    if not opaque:
        print("needle has no opaque pixels", file=sys.stderr)
        return 2
    # Test the most distinctive pixels first so that misses end early.
    step = max(1, len(opaque) // 40)
    probe = opaque[::step]

    def score(px, py, pixels, stop_after=None):
        hits = misses = 0
        for x, y, r, g, b in pixels:
            o = (py + y) * sstride + (px + x) * 4
            if (abs(spx[o] - r) <= TOLERANCE and abs(spx[o + 1] - g) <= TOLERANCE
                    and abs(spx[o + 2] - b) <= TOLERANCE):
                hits += 1
            else:
                misses += 1
                if stop_after is not None and misses > stop_after:
                    return 0
        return hits / len(pixels)

    best = (0.0, -1, -1)
    for py in range(y0, y1 - nh + 1):
        for px in range(x0, x1 - nw + 1):
            if score(px, py, probe, stop_after=len(probe) // 10) == 0:
                continue
            s = score(px, py, opaque)
            if s > best[0]:
                best = (s, px, py)
    print(f"{best[1]} {best[2]} {best[0]:.3f}")
    return 0 if best[0] >= NEEDED else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
