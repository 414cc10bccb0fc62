#!/usr/bin/env python3
"""Draws the three built-in cursor pictures (black shapes with a white
outline on transparency) as PNG files next to this script. Python 3 standard
library only; the pictures are committed, so this runs only when they change.
"""
import math
import os
import struct
import zlib

OUTLINE = 30.0


def png(path, width, height, rows):
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def polygon_sd(poly):
    def sd(x, y):
        d = min(seg_dist(x, y, *poly[i], *poly[(i + 1) % len(poly)]) for i in range(len(poly)))
        inside = False
        j = len(poly) - 1
        for i in range(len(poly)):
            xi, yi = poly[i]
            xj, yj = poly[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return -d if inside else d
    return sd


def box_sd(l, t, r, b, radius=0.0):
    cx, cy, hx, hy = (l + r) / 2, (t + b) / 2, (r - l) / 2, (b - t) / 2
    def sd(x, y):
        qx = abs(x - cx) - hx + radius
        qy = abs(y - cy) - hy + radius
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - radius
    return sd


def union(*sds):
    return lambda x, y: min(s(x, y) for s in sds)


def draw(path, width, height, sd):
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            d = sd(x + 0.5, y + 0.5)
            outer = max(0.0, min(1.0, 0.5 - (d - OUTLINE)))  # shape plus outline
            inner = max(0.0, min(1.0, 0.5 - d))               # the black shape
            a = outer
            if a <= 0.0:
                row += [0, 0, 0, 0]
                continue
            white = (outer - inner) / a
            v = int(round(255 * white))
            row += [v, v, v, int(round(255 * a))]
        rows.append(row)
    png(path, width, height, rows)


def arrow():
    hx, hy, u = 135.0, 111.0, 27.0
    pts = [(0, 0), (0, 16), (4, 12.5), (7, 19), (9.5, 18), (6.5, 11.5), (11.5, 11.5)]
    return polygon_sd([(hx + x * u, hy + y * u) for x, y in pts])


def ibeam():
    hx, hy = 173.6, 322.6
    return union(box_sd(hx - 12, hy - 220, hx + 12, hy + 180),
                 box_sd(hx - 60, hy - 236, hx + 60, hy - 212, 8),
                 box_sd(hx - 60, hy + 172, hx + 60, hy + 196, 8))


def hand():
    hx, hy = 183.0, 105.0
    return union(box_sd(hx - 36, hy, hx + 36, hy + 260, 36),            # index finger
                 box_sd(hx + 30, hy + 130, hx + 102, hy + 300, 36),     # middle
                 box_sd(hx + 96, hy + 150, hx + 168, hy + 310, 36),     # ring
                 box_sd(hx + 162, hy + 180, hx + 226, hy + 320, 32),    # little
                 box_sd(hx - 36, hy + 220, hx + 226, hy + 400, 60),     # palm
                 polygon_sd([(hx - 36, hy + 300), (hx - 150, hy + 210), (hx - 120, hy + 180), (hx - 20, hy + 250)]))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    draw(os.path.join(here, "arrow.png"), 510, 690, arrow())
    draw(os.path.join(here, "ibeam.png"), 270, 540, ibeam())
    draw(os.path.join(here, "pointing_hand.png"), 555, 549, hand())
