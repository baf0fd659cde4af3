#!/usr/bin/python3
"""Counts the segments of a label image by their colours.

Prints three numbers: the groups of prefix-blue text ("CPU:", "GPU:", ...,
one per prefixed segment), whether CPU bars are drawn (their translucent grey
background), and whether the temperature's orange is present. Reads the PNG
itself (8-bit RGBA, as the program writes it) so it needs nothing beyond the
standard library.
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color == 6, "expects 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def near(px, rgb, tol=40):
    return px[3] > 200 and all(abs(px[i] - rgb[i]) <= tol for i in range(3))


def main():
    width, height, rows = read_png(sys.argv[1])
    pixel = lambda x, y: rows[y][x * 4:x * 4 + 4]
    blue_cols = [any(near(pixel(x, y), (0x40, 0x90, 0xFF), 30) for y in range(height)) for x in range(width)]
    groups, gap = 0, 99
    for x in range(width):
        if blue_cols[x]:
            if gap > 10:
                groups += 1
            gap = 0
        else:
            gap += 1
    bars = any(70 <= pixel(x, y)[3] <= 85 for x in range(width) for y in range(height))
    orange = any(near(pixel(x, y), (0xD0, 0x80, 0x20), 30) for x in range(width) for y in range(height))
    print(groups, int(bars), int(orange))


main()
