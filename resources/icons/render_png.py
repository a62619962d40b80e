#!/usr/bin/env python3
"""Draws the PNG images of the program: the application icon (the same shapes as nordvane-link.svg)
and the tray template image (the motif the program draws for its tray icon, black on transparent).

No image library is needed: every pixel is sampled 4 x 4 times against the few shapes of the image.
Usage: render_png.py app|tray SIZE OUTPUT.png
The application icon's PNGs here are its output at 16, 24, 32, 48, 64, 128 and 256 px:
  for s in 16 24 32 48 64 128 256; do ./render_png.py app $s nordvane-link-$s.png; done
"""
import math
import struct
import sys
import zlib

CLASP = (0x8A, 0x5A, 0x2B)
FABRIC = (0xF6, 0xF1, 0xE7)
WOOD = (0xB0, 0x7A, 0x45)
THREAD = (0xC2, 0x18, 0x5B)
STITCHES = [((55, 35), (73, 53)), ((73, 35), (55, 53)),
            ((33, 57), (51, 75)), ((51, 57), (33, 75)),
            ((55, 57), (73, 75)), ((73, 57), (55, 75)),
            ((77, 57), (95, 75)), ((95, 57), (77, 75)),
            ((55, 79), (73, 97)), ((73, 79), (55, 97))]


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def in_rounded_rect(x, y, left, top, width, height, radius):
    cx = min(max(x, left + radius), left + width - radius)
    cy = min(max(y, top + radius), top + height - radius)
    return math.hypot(x - cx, y - cy) <= radius


BLACK = (0, 0, 0)
TRAY_CELLS = [(1, 0), (0, 1), (1, 1), (2, 1), (1, 2)]


def tray_colour_at(x, y):
    """The tray motif on its 44-unit canvas: five cross stitches in a diamond, 13 units a cell."""
    for cx, cy in TRAY_CELLS:
        left, top = 2.5 + cx * 13, 2.5 + cy * 13
        a, b = (left + 2.5, top + 2.5), (left + 10.5, top + 10.5)
        c, d = (left + 10.5, top + 2.5), (left + 2.5, top + 10.5)
        if segment_distance(x, y, a, b) <= 1.6 or segment_distance(x, y, c, d) <= 1.6:
            return BLACK
    return None


def app_colour_at(x, y):
    """The colour painted last at a point of the 128-unit canvas, or None for the transparent ground."""
    colour = None
    if in_rounded_rect(x, y, 54, 2, 20, 14, 4):
        colour = CLASP
    r = math.hypot(x - 64, y - 66)
    if r <= 56:
        colour = FABRIC
    if abs(r - 56) <= 4.5:
        colour = WOOD
    if any(segment_distance(x, y, a, b) <= 3.5 for a, b in STITCHES):
        colour = THREAD
    return colour


MOTIFS = {"app": (app_colour_at, 128.0), "tray": (tray_colour_at, 44.0)}


def render(motif, size):
    colour_at, canvas = MOTIFS[motif]
    scale = canvas / size
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            totals = [0, 0, 0]
            covered = 0
            for sy in range(4):
                for sx in range(4):
                    c = colour_at((px + (sx + 0.5) / 4) * scale, (py + (sy + 0.5) / 4) * scale)
                    if c:
                        covered += 1
                        for i in range(3):
                            totals[i] += c[i]
            if covered:
                row += bytes(round(t / covered) for t in totals) + bytes([round(255 * covered / 16)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9))
            + chunk(b"IEND", b""))


if __name__ == "__main__":
    motif, size = sys.argv[1], int(sys.argv[2])
    with open(sys.argv[3], "wb") as out:
        out.write(png(size, render(motif, size)))
