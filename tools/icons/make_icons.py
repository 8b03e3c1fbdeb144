#!/usr/bin/env python3
"""Draws the status icons of the lobby client and writes them as .ico files.

Each icon is a short list of layers, drawn back to front. A layer is a shape,
given as a signed distance function (negative inside), and a colour. Shapes
are laid out on a 32 x 32 design grid and scaled to each output size; every
pixel on a shape's edge is supersampled, so the edges are anti-aliased.

Every .ico holds a 16 x 16 and a 32 x 32 image, 32-bit BGRA with straight
alpha, stored as classic DIB entries (height doubled, AND mask after the
pixels): the form that LoadImageA reads from a file on every Windows version
and under Wine.

Usage: make_icons.py [OUTPUT_DIR]   (default: the repo's icons/ folder)
"""

import math
import os
import struct
import sys

# The small size comes first: LoadImageA asked for size 0 by 0 takes the
# file's first image, and the lists show icons at 16 x 16.
SIZES = (16, 32)
DESIGN = 32.0
SUPERSAMPLE = 8  # 8 x 8 samples per edge pixel: 64 levels of coverage


# ---------------------------------------------------------------- shapes
# Every shape maps a design-grid point (x, y), y pointing down, to a signed
# distance. Combinations use min/max, which never overstate the distance; the
# renderer relies on that to skip supersampling away from edges.


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def segment(ax, ay, bx, by, r):
    """A capsule: the segment a-b widened by r, with round ends."""
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy

    def f(x, y):
        t = ((x - ax) * dx + (y - ay) * dy) / ll if ll else 0.0
        t = min(1.0, max(0.0, t))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - r

    return f


def polyline(points, r):
    return union(*[segment(*points[i], *points[i + 1], r) for i in range(len(points) - 1)])


def polygon(points):
    """Exact distance to a simple polygon; the sign comes from the crossing count."""
    n = len(points)

    def f(x, y):
        best = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            dx, dy = bx - ax, by - ay
            ll = dx * dx + dy * dy
            t = min(1.0, max(0.0, ((x - ax) * dx + (y - ay) * dy) / ll))
            best = min(best, math.hypot(x - ax - t * dx, y - ay - t * dy))
            if (ay > y) != (by > y) and x < ax + (y - ay) * dx / dy:
                inside = not inside
        return -best if inside else best

    return f


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def f(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return f


def union(*fs):
    return lambda x, y: min(f(x, y) for f in fs)


def intersect(*fs):
    return lambda x, y: max(f(x, y) for f in fs)


def subtract(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def grow(f, d):
    """The shape widened by d (shrunk when d is negative); corners round off."""
    return lambda x, y: f(x, y) - d


def stroke(f, half_width):
    """A band of the given half width centred on the shape's outline."""
    return lambda x, y: abs(f(x, y)) - half_width


# ---------------------------------------------------------------- colours


def hex_rgba(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16) / 255, int(text[2:4], 16) / 255, int(text[4:6], 16) / 255, alpha)


def vertical(top, bottom, y0, y1):
    """A top-to-bottom gradient between two colours over design rows y0..y1."""
    a, b = hex_rgba(top), hex_rgba(bottom)

    def colour(x, y):
        t = min(1.0, max(0.0, (y - y0) / (y1 - y0)))
        return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))

    return colour


WHITE = hex_rgba("ffffff")


# ---------------------------------------------------------------- the icons
# Each function gets `px`, the width of one output pixel in design units
# (2 at 16 x 16, 1 at 32 x 32), so outlines and thin parts can keep a
# readable width at the small size. It returns [(shape, colour), ...].


def outline_width(px):
    return max(1.25, px)


def icon_ingame(px):
    # A game in progress: a solid orange "play" triangle with rounded corners.
    ow = outline_width(px)
    tri = grow(polygon([(9.5, 6.0), (26.5, 16.0), (9.5, 26.0)]), 3.0)
    return [
        (grow(tri, ow), hex_rgba("a34a00")),
        (tri, vertical("ffb347", "f07800", 4, 28)),
    ]


def icon_unsynced(px):
    # Unsynced: a red disc with a white exclamation mark.
    ow = outline_width(px)
    disc = circle(16.0, 16.0, 14.5 - ow)
    bar_r = 2.0 if px < 1.5 else 2.2
    return [
        (grow(disc, ow), hex_rgba("8e1410")),
        (disc, vertical("f0513f", "c81e14", 2, 30)),
        (segment(16.0, 8.5, 16.0, 17.5, bar_r), WHITE),
        (circle(16.0, 23.0, bar_r + 0.2), WHITE),
    ]


def icon_spectator(px):
    # A watching eye: a pale almond with a blue iris and dark pupil.
    ow = outline_width(px)
    # Two circles of radius R whose centres sit k above and below the middle
    # cut out an almond 2 * sqrt(R^2 - k^2) wide and 2 * (R - k) high.
    half_w, half_h = 14.5 - ow, (9.5 if px > 1.5 else 8.5) - ow / 2
    k = (half_w * half_w - half_h * half_h) / (2 * half_h)
    radius = k + half_h
    almond = intersect(circle(16.0, 16.0 + k, radius), circle(16.0, 16.0 - k, radius))
    iris_r = 6.6 if px < 1.5 else 6.0
    return [
        (grow(almond, ow), hex_rgba("2c3e55")),
        (almond, hex_rgba("eef4fb")),
        (intersect(circle(16.0, 16.0, iris_r), almond), vertical("5aa0e6", "1f5fae", 10, 22)),
        (circle(16.0, 16.0, iris_r * 0.45), hex_rgba("101820")),
        (circle(18.3, 13.7, 1.6 if px < 1.5 else 1.9), WHITE),
    ]


def icon_closed_game(px):
    # Locked: a closed padlock, grey shackle over a red body with a keyhole.
    ow = outline_width(px)
    shackle_r = 2.1 if px < 1.5 else 2.6
    shackle = stroke(segment(16.0, 10.0, 16.0, 18.0, 6.8 - shackle_r + 0.6), shackle_r - 0.3)
    shackle = intersect(shackle, lambda x, y: y - 19.0)  # only its top shows above the body
    body = rounded_rect(5.0 + ow, 14.5, 27.0 - ow, 30.0 - ow, 2.5)
    keyhole = union(circle(16.0, 20.5, 2.0 if px < 1.5 else 2.3),
                    segment(16.0, 21.0, 16.0, 25.0, 1.0 if px < 1.5 else 1.2))
    return [
        (grow(shackle, ow), hex_rgba("3d4249")),
        (shackle, vertical("c4c9d0", "858c96", 3, 16)),
        (grow(body, ow), hex_rgba("7a140e")),
        (body, vertical("ee4a3c", "bb1e14", 14, 30)),
        (keyhole, hex_rgba("4a0a06")),
    ]


def tick(scale=1.0, dx=0.0, dy=0.0, r=3.0):
    pts = [(6.0, 17.0), (13.0, 24.0), (26.5, 8.5)]
    return polyline([(16 + (x - 16) * scale + dx, 16 + (y - 16) * scale + dy) for x, y in pts], r)


def icon_open_game(px):
    # Open / ready: a bold green tick.
    ow = outline_width(px)
    mark = tick(r=3.2 if px < 1.5 else 3.0)
    return [
        (grow(mark, ow), hex_rgba("145a20")),
        (mark, vertical("6ad25c", "2a9a34", 6, 28)),
    ]


def key_shape(px):
    # A small key lying across the lower right: ring head on the left,
    # shaft to the right, two teeth hanging down.
    small = px > 1.5
    head = circle(16.5, 23.5, 5.0 if small else 4.6)
    hole = circle(16.5, 23.5, 2.1 if small else 1.8)
    shaft = segment(19.0, 23.5, 29.0, 23.5, 1.6)
    teeth = union(rounded_rect(24.2, 23.0, 26.6, 28.2, 0.5),
                  rounded_rect(27.2, 23.0, 29.6, 27.0, 0.5))
    return subtract(union(head, shaft, teeth), hole)


def icon_open_pw_game(px):
    # Open but passworded: the green tick of an open battle, moved up, with a
    # gold key in front; a white halo parts the key from the tick.
    ow = outline_width(px)
    mark = tick(scale=0.82, dx=-1.5, dy=-4.5, r=3.0 if px < 1.5 else 2.7)
    key = key_shape(px)
    return [
        (grow(mark, ow), hex_rgba("145a20")),
        (mark, vertical("6ad25c", "2a9a34", 2, 22)),
        (grow(key, ow + 1.0), WHITE),
        (grow(key, ow), hex_rgba("7a5200")),
        (key, vertical("ffe27a", "d9a21b", 18, 29)),
    ]


def icon_away(px):
    # Away: a pale yellow crescent moon.
    ow = outline_width(px)
    moon = subtract(circle(15.0, 16.0, 12.5 - ow), circle(21.0, 12.0, 10.0))
    return [
        (grow(moon, ow), hex_rgba("6b5a12")),
        (moon, vertical("fff2a0", "e0c040", 3, 29)),
    ]


def icon_bot(px):
    # A bot: a steel-blue robot head with an antenna and two white eyes.
    ow = outline_width(px)
    head = union(rounded_rect(5.0 + ow, 10.0, 27.0 - ow, 29.0 - ow, 4.0),
                 segment(16.0, 4.5, 16.0, 10.0, 1.4), circle(16.0, 4.5, 2.4))
    eyes = union(circle(11.5, 18.5, 2.8), circle(20.5, 18.5, 2.8))
    return [
        (grow(head, ow), hex_rgba("1d3550")),
        (head, vertical("8fb4d8", "3f6e9e", 3, 29)),
        (eyes, WHITE),
    ]


def icon_bridged(px):
    # Bridged from another chat network: two linked rings, teal and violet.
    ow = outline_width(px)
    r = 2.2 if px < 1.5 else 2.6
    left = stroke(circle(11.5, 16.0, 7.5), r)
    right = stroke(circle(20.5, 16.0, 7.5), r)
    return [
        (grow(left, ow), hex_rgba("0d4a44")),
        (left, hex_rgba("2bb3a3")),
        (grow(right, ow), hex_rgba("3b1a5e")),
        (right, hex_rgba("9b6ad6")),
    ]


ICONS = [
    ("ingame.ico", icon_ingame),
    ("no1_icon.ico", icon_unsynced),
    ("spectator.ico", icon_spectator),
    ("closed_game.ico", icon_closed_game),
    ("open_game.ico", icon_open_game),
    ("open_pw_game.ico", icon_open_pw_game),
    ("away.ico", icon_away),
    ("bot.ico", icon_bot),
    ("bridged.ico", icon_bridged),
]


# ---------------------------------------------------------------- raster


def colour_at(colour, x, y):
    return colour(x, y) if callable(colour) else colour


def over(dst, src):
    """Paints straight-alpha src over premultiplied dst; returns premultiplied."""
    r, g, b, a = src
    dr, dg, db, da = dst
    k = 1.0 - a
    return (r * a + dr * k, g * a + dg * k, b * a + db * k, a + da * k)


def render(layers, size):
    """Rasterises the layers at size x size; returns rows of straight RGBA bytes."""
    px = DESIGN / size
    # A shape farther than half a pixel diagonal from a pixel's centre covers
    # all of that pixel or none of it.
    certain = px * math.sqrt(0.5)
    offsets = [(i + 0.5) / SUPERSAMPLE * px - px / 2 for i in range(SUPERSAMPLE)]
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            cx, cy = (i + 0.5) * px, (j + 0.5) * px
            dists = [shape(cx, cy) for shape, _ in layers]
            if all(abs(d) > certain for d in dists):
                acc = (0.0, 0.0, 0.0, 0.0)
                for (shape, colour), d in zip(layers, dists):
                    if d < 0:
                        acc = over(acc, colour_at(colour, cx, cy))
            else:
                total = [0.0, 0.0, 0.0, 0.0]
                for oy in offsets:
                    for ox in offsets:
                        x, y = cx + ox, cy + oy
                        acc = (0.0, 0.0, 0.0, 0.0)
                        for (shape, colour), d in zip(layers, dists):
                            inside = d < 0 if abs(d) > certain else shape(x, y) < 0
                            if inside:
                                acc = over(acc, colour_at(colour, x, y))
                        for c in range(4):
                            total[c] += acc[c]
                acc = [t / (SUPERSAMPLE * SUPERSAMPLE) for t in total]
            row.append(to_bytes(acc))
        rows.append(row)
    return rows


def to_bytes(premultiplied):
    r, g, b, a = premultiplied
    alpha = round(a * 255)
    if alpha == 0:
        return (0, 0, 0, 0)
    return tuple(min(255, round(c / a * 255)) for c in (r, g, b)) + (alpha,)


# ---------------------------------------------------------------- .ico file


def dib_entry(rows):
    """One icon image: BITMAPINFOHEADER, bottom-up BGRA pixels, AND mask."""
    size = len(rows)
    mask_stride = (size + 31) // 32 * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
        bits = bytearray(mask_stride)
        for i, (_, _, _, a) in enumerate(row):
            if a == 0:  # fully transparent: set in the mask for readers without alpha
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def ico_file(images):
    """ICONDIR, one ICONDIRENTRY per image, then the images in the same order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    blobs = []
    for size, rows in images:
        blob = dib_entry(rows)
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs.append(blob)
    return out + b"".join(blobs)


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = argv[1] if len(argv) > 1 else os.path.join(here, "..", "..", "icons")
    os.makedirs(out_dir, exist_ok=True)
    for name, draw in ICONS:
        images = [(size, render(draw(DESIGN / size), size)) for size in SIZES]
        path = os.path.join(out_dir, name)
        with open(path, "wb") as f:
            f.write(ico_file(images))
        print(os.path.normpath(path))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
