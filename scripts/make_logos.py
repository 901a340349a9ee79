#!/usr/bin/env python3
"""Draws the maker's logo that the page shows: web/brisolde-negro.png (dark
lettering, for the light theme) and web/brisolde-blanco.png (light lettering,
for the dark theme), both 342 x 128 RGBA with a transparent background.

Only the standard library: every shape is a distance field sampled 4 x 4 times
per pixel, so the edges come out smooth. Run it from anywhere:
    python3 scripts/make_logos.py
"""
import math
import os
import struct
import zlib

WIDTH, HEIGHT = 342, 128
SAMPLES = 4  # per axis

GREEN = (125, 185, 4)      # the brand green of the page
WHITE = (255, 255, 255)
INK_DARK = (23, 32, 42)
INK_LIGHT = (236, 241, 246)


# --- shapes: each gives its distance to the outline (negative inside) -------

def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def arc_dist(px, py, cx, cy, r, start, end):
    """Distance to an arc of a circle; angles in degrees, y pointing down,
    0 = right, 90 = down, covering start..end (end may exceed 360)."""
    angle = math.degrees(math.atan2(py - cy, px - cx)) % 360
    for a in (angle, angle + 360):
        if start <= a <= end:
            return abs(math.hypot(px - cx, py - cy) - r)
    ends = []
    for a in (start, end):
        rad = math.radians(a)
        ends.append(math.hypot(px - (cx + r * math.cos(rad)), py - (cy + r * math.sin(rad))))
    return min(ends)


class Stroke:
    """A line or an arc drawn with a round-capped pen of the given width."""

    def __init__(self, width, seg=None, arc=None):
        self.half = width / 2
        self.seg, self.arc = seg, arc
        if seg:
            xs, ys = (seg[0], seg[2]), (seg[1], seg[3])
        else:
            cx, cy, r = arc[0], arc[1], arc[2]
            xs, ys = (cx - r, cx + r), (cy - r, cy + r)
        self.box = (min(xs) - self.half - 1, min(ys) - self.half - 1, max(xs) + self.half + 1, max(ys) + self.half + 1)

    def dist(self, x, y):
        d = seg_dist(x, y, *self.seg) if self.seg else arc_dist(x, y, *self.arc)
        return d - self.half


class Disc:
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r
        self.box = (cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1)

    def dist(self, x, y):
        return math.hypot(x - self.cx, y - self.cy) - self.r


class RoundRect:
    def __init__(self, x0, y0, x1, y1, radius):
        self.c = ((x0 + x1) / 2, (y0 + y1) / 2)
        self.h = ((x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius)
        self.r = radius
        self.box = (x0 - 1, y0 - 1, x1 + 1, y1 + 1)

    def dist(self, x, y):
        qx = abs(x - self.c[0]) - self.h[0]
        qy = abs(y - self.c[1]) - self.h[1]
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - self.r


# --- the lettering "brisolde": a round geometric hand ----------------------

def lettering(x, baseline, scale, pen):
    """Strokes of the word, starting at x; returns (strokes, width)."""
    s = scale
    xh = 40 * s          # x-height
    asc = 60 * s         # ascender height
    r = 16 * s           # bowl radius (pen centre line)
    mid = baseline - xh / 2
    top_x = baseline - xh + pen / 2
    top_a = baseline - asc + pen / 2
    bottom = baseline - pen / 2
    gap = 9 * s
    out = []

    def line(ax, ay, bx, by):
        out.append(Stroke(pen, seg=(ax, ay, bx, by)))

    def arc(cx, cy, rad, a0, a1):
        out.append(Stroke(pen, arc=(cx, cy, rad, a0, a1)))

    h = pen / 2
    # b
    line(x + h, top_a, x + h, bottom)
    arc(x + h + r, mid, r, 0, 360)
    x += h + 2 * r + h + gap
    # r
    line(x + h, top_x, x + h, bottom)
    arc(x + h + r, mid, r, 180, 295)
    x += h + r + r * math.cos(math.radians(65)) + h + gap * 0.6
    # i
    line(x + h, top_x, x + h, bottom)
    out.append(Disc(x + h, top_a + 2 * s, pen * 0.62))
    x += pen + gap
    # s: two small bowls stacked
    sr = 10.5 * s
    cx = x + sr + h
    arc(cx, mid - sr, sr, 90, 335)
    arc(cx, mid + sr, sr, 270, 270 + 245)
    x += 2 * sr + pen + gap
    # o
    arc(x + h + r, mid, r, 0, 360)
    x += 2 * r + pen + gap
    # l
    line(x + h, top_a, x + h, bottom)
    x += pen + gap
    # d
    arc(x + h + r, mid, r, 0, 360)
    line(x + h + 2 * r, top_a, x + h + 2 * r, bottom)
    x += 2 * r + pen + gap
    # e
    arc(x + h + r, mid, r, 35, 360)
    line(x + h, mid, x + h + 2 * r, mid)
    x += 2 * r + pen
    return out, x


def mark(x0, y0, size):
    """The maker's sign: a green rounded square holding a white lower-case b."""
    box = RoundRect(x0, y0, x0 + size, y0 + size, size * 0.24)
    pen = size * 0.11
    r = size * 0.17
    stem_x = x0 + size * 0.33
    cy = y0 + size * 0.60
    inner = [
        Stroke(pen, seg=(stem_x, y0 + size * 0.22, stem_x, cy + r)),
        Stroke(pen, arc=(stem_x + r, cy, r, 0, 360)),
    ]
    return box, inner


def coverage(shapes, x, y):
    """Share of the pixel (x, y) covered by any of the shapes, 0..1."""
    near = [sh for sh in shapes if sh.box[0] <= x + 1 and x <= sh.box[2] and sh.box[1] <= y + 1 and y <= sh.box[3]]
    if not near:
        return 0.0
    hits = 0
    for i in range(SAMPLES):
        for j in range(SAMPLES):
            sx = x + (i + 0.5) / SAMPLES
            sy = y + (j + 0.5) / SAMPLES
            if any(sh.dist(sx, sy) <= 0 for sh in near):
                hits += 1
    return hits / (SAMPLES * SAMPLES)


def over(dst, color, alpha):
    """Paints color at alpha over the premultiplied-free pixel dst (r, g, b, a)."""
    if alpha <= 0:
        return dst
    r, g, b, a = dst
    out_a = alpha + a * (1 - alpha)
    if out_a == 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = lambda c, d: (c * alpha + d * a * (1 - alpha)) / out_a
    return (mix(color[0], r), mix(color[1], g), mix(color[2], b), out_a)


def draw(ink):
    size = 92
    mx, my = 10, (HEIGHT - size) // 2
    box, inner = mark(mx, my, size)
    left = mx + size + 16
    # fit the word between the mark and the right edge, keeping its proportions
    _, end = lettering(left, 92, 1.0, 9.0)
    scale = min(1.0, (WIDTH - 8 - left) / (end - left))
    words, _ = lettering(left, 64 + 30 * scale, scale, 9.0 * scale)
    layers = [([box], GREEN), (inner, WHITE), (words, ink)]
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            px = (0.0, 0.0, 0.0, 0.0)
            for shapes, color in layers:
                px = over(px, color, coverage(shapes, x, y))
            row += bytes((round(px[0]), round(px[1]), round(px[2]), round(px[3] * 255)))
        rows.append(bytes(row))
    return rows


def write_png(path, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    web = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web")
    for name, ink in (("brisolde-negro.png", INK_DARK), ("brisolde-blanco.png", INK_LIGHT)):
        path = os.path.normpath(os.path.join(web, name))
        write_png(path, draw(ink))
        print(path)


if __name__ == "__main__":
    main()
