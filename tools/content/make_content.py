#!/usr/bin/env python3
"""Writes the test content folder that the stand-in content library serves.

Usage: python3 tools/content/make_content.py OUTDIR [INDEX]

OUTDIR receives a copy of INDEX (index.txt beside this script by default) and
maps/<file> for every map of the index: its 256 x 256 minimap as 65,536
16-bit little-endian words (red bits 15-11, green 10-5, blue 4-0), rows from
the top. The pictures are made from the map names alone, so the output is the
same byte for byte on every run.

Every minimap carries the same test blocks in its top-right corner, so that
tests can check the pixel conversion exactly (see TEST_BLOCKS). They stay away
from the top-left pixel, which start areas of all zeros may tint.
"""

import math
import os
import sys
import zlib
from array import array

SIZE = 256

# (first column, word): 4 x 4 blocks on rows 0-3 at the top-right corner.
TEST_BLOCKS = [
    (232, 0xFFFF),  # white
    (236, 0x0000),  # black
    (240, 0xF800),  # red
    (244, 0x07E0),  # green
    (248, 0x001F),  # blue
    (252, 0x8D45),  # red 17, green 42, blue 5: a value in no channel's extreme
]
TEST_BLOCK_ROWS = 4
TEST_BLOCK_WIDTH = 4

# Elevation colour ramps (height 0..1 -> RGB), river colour and the shape of
# the land for the maps of the index; any other map gets a style derived from
# its name.
STYLES = {
    "Glacier Pass": {
        "ramp": [(0.0, (70, 90, 110)), (0.35, (120, 140, 150)), (0.6, (190, 205, 215)),
                 (0.8, (230, 240, 248)), (1.0, (255, 255, 255))],
        "river": (120, 190, 230), "rivers": 1, "shape": "pass", "terraces": 0,
    },
    "Red Mesa": {
        "ramp": [(0.0, (110, 40, 20)), (0.4, (170, 70, 30)), (0.7, (210, 120, 60)),
                 (1.0, (240, 190, 130))],
        "river": (60, 90, 120), "rivers": 1, "shape": "tilt", "terraces": 6,
    },
    "Twin Rivers": {
        "ramp": [(0.0, (40, 80, 30)), (0.4, (60, 130, 50)), (0.7, (120, 160, 70)),
                 (0.9, (150, 140, 100)), (1.0, (200, 200, 190))],
        "river": (30, 80, 200), "rivers": 2, "shape": "tilt", "terraces": 0,
    },
    "Ash Basin": {
        "ramp": [(0.0, (30, 30, 32)), (0.4, (70, 68, 66)), (0.75, (120, 115, 110)),
                 (1.0, (170, 165, 160))],
        "river": (230, 90, 20), "rivers": 1, "shape": "basin", "terraces": 0,
    },
}


def fail(message):
    sys.stderr.write("make_content: %s\n" % message)
    sys.exit(1)


def read_index(path):
    """Returns the index's bytes and its maps as (name, file) pairs."""
    with open(path, "rb") as f:
        data = f.read()
    maps = []
    for number, raw in enumerate(data.decode("latin-1").splitlines(), 1):
        line = raw.rstrip("\r")
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if fields[0] == "map":
            if len(fields) != 4 or not fields[1] or not fields[3]:
                fail("%s:%d: a map needs name, checksum and file" % (path, number))
            if "/" in fields[3] or "\\" in fields[3] or fields[3].startswith("."):
                fail("%s:%d: map file must be a plain file name" % (path, number))
            maps.append((fields[1], fields[3]))
        elif fields[0] not in ("mod", "ai", "engine", "modoption", "mapoption", "unit"):
            fail("%s:%d: unknown entry %r" % (path, number, fields[0]))
    files = [f for _, f in maps]
    if len(set(files)) != len(files):
        fail("%s: two maps share a minimap file" % path)
    return data, maps


def name_seed(name):
    return zlib.crc32(name.encode("latin-1"))


def derived_style(name):
    seed = name_seed(name)
    base = ((seed >> 0) & 127, (seed >> 8) & 127, (seed >> 16) & 127)
    top = tuple(min(255, c + 120) for c in base)
    mid = tuple((a + b) // 2 for a, b in zip(base, top))
    return {
        "ramp": [(0.0, base), (0.5, mid), (1.0, top)],
        "river": (40, 90, 200), "rivers": 1 + (seed >> 24) % 2,
        "shape": ("tilt", "basin", "pass")[(seed >> 26) % 3], "terraces": 0,
    }


def lattice(seed, x, y):
    """Pseudo-random value in [0, 1) for an integer lattice point."""
    h = (seed ^ (x * 374761393) ^ (y * 668265263)) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    h ^= h >> 16
    return (h & 0xFFFF) / 65536.0


def value_noise(seed, cells):
    """A SIZE x SIZE grid of smooth noise with `cells` lattice cells per side."""
    grid = [[lattice(seed, gx, gy) for gx in range(cells + 1)] for gy in range(cells + 1)]
    step = cells / SIZE
    weights = []
    for i in range(SIZE):
        t = i * step
        cell = int(t)
        f = t - cell
        weights.append((cell, f * f * (3 - 2 * f)))
    out = []
    for y in range(SIZE):
        cy, fy = weights[y]
        row0, row1 = grid[cy], grid[cy + 1]
        line = []
        for x in range(SIZE):
            cx, fx = weights[x]
            top = row0[cx] + (row0[cx + 1] - row0[cx]) * fx
            bottom = row1[cx] + (row1[cx + 1] - row1[cx]) * fx
            line.append(top + (bottom - top) * fy)
        out.append(line)
    return out


def heights(name, style):
    seed = name_seed(name)
    octaves = [(value_noise(seed + k * 7919, 4 << k), 0.5 ** k) for k in range(4)]
    total = sum(w for _, w in octaves)
    angle = (seed % 360) * math.pi / 180
    ax, ay = math.cos(angle), math.sin(angle)
    field = []
    for y in range(SIZE):
        line = []
        v = y / (SIZE - 1)
        for x in range(SIZE):
            u = x / (SIZE - 1)
            n = sum(grid[y][x] * w for grid, w in octaves) / total
            if style["shape"] == "basin":
                d = math.hypot(u - 0.5, v - 0.5) / 0.7071
                h = 0.55 * n + 0.45 * d
            elif style["shape"] == "pass":
                # High ridges on both sides of a valley running left to right.
                h = 0.5 * n + 0.5 * min(1.0, abs(v - 0.5 - 0.12 * math.sin(u * 5)) * 2.4)
            else:
                h = 0.65 * n + 0.35 * ((u - 0.5) * ax + (v - 0.5) * ay + 0.7071) / 1.4142
            if style["terraces"]:
                h = math.floor(h * style["terraces"] + 0.5 * n) / style["terraces"]
            line.append(min(1.0, max(0.0, h)))
        field.append(line)
    return field


def river_mask(name, style):
    """Per pixel: 0 dry, 1 bank, 2 water. Rivers meander from top to bottom."""
    seed = name_seed(name)
    mask = [bytearray(SIZE) for _ in range(SIZE)]
    count = style["rivers"]
    for r in range(count):
        base = SIZE * (r + 1) / (count + 1)
        phase = ((seed >> (r * 5)) & 31) / 5.0
        amplitude = 18 + ((seed >> (r * 3)) & 15)
        width = 3.0 + r
        for y in range(SIZE):
            centre = base + amplitude * math.sin(y / 37.0 + phase) \
                + 6 * math.sin(y / 11.0 + 2 * phase)
            half = width + 1.5 * math.sin(y / 23.0 + phase)
            for x in range(max(0, int(centre - half - 3)), min(SIZE, int(centre + half + 4))):
                d = abs(x - centre)
                if d <= half:
                    mask[y][x] = 2
                elif d <= half + 2 and mask[y][x] == 0:
                    mask[y][x] = 1
    return mask


def ramp_colour(ramp, h):
    for (h0, c0), (h1, c1) in zip(ramp, ramp[1:]):
        if h <= h1:
            t = 0.0 if h1 == h0 else (h - h0) / (h1 - h0)
            return tuple(a + (b - a) * t for a, b in zip(c0, c1))
    return ramp[-1][1]


def rgb565(r, g, b):
    r, g, b = (min(255, max(0, int(c + 0.5))) for c in (r, g, b))
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)


def minimap(name):
    style = STYLES.get(name) or derived_style(name)
    field = heights(name, style)
    water = river_mask(name, style)
    words = array("H", bytes(2 * SIZE * SIZE))
    for y in range(SIZE):
        for x in range(SIZE):
            h = field[y][x]
            # Light from the top-left makes the relief readable.
            dx = field[y][min(x + 1, SIZE - 1)] - field[y][max(x - 1, 0)]
            dy = field[min(y + 1, SIZE - 1)][x] - field[max(y - 1, 0)][x]
            shade = max(0.6, min(1.3, 1.0 - 6.0 * (dx + dy)))
            r, g, b = ramp_colour(style["ramp"], h)
            r, g, b = r * shade, g * shade, b * shade
            kind = water[y][x]
            if kind == 2:
                r, g, b = style["river"]
            elif kind == 1:
                r, g, b = (0.6 * c + 0.4 * w for c, w in zip((r, g, b), style["river"]))
            words[y * SIZE + x] = rgb565(r, g, b)
    for first, word in TEST_BLOCKS:
        for y in range(TEST_BLOCK_ROWS):
            for x in range(first, first + TEST_BLOCK_WIDTH):
                words[y * SIZE + x] = word
    if sys.byteorder != "little":
        words.byteswap()
    return words.tobytes()


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: make_content.py OUTDIR [INDEX]\n")
        return 2
    out = argv[1]
    index_path = argv[2] if len(argv) == 3 else \
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "index.txt")
    data, maps = read_index(index_path)
    os.makedirs(os.path.join(out, "maps"), exist_ok=True)
    with open(os.path.join(out, "index.txt"), "wb") as f:
        f.write(data)
    for name, file in maps:
        with open(os.path.join(out, "maps", file), "wb") as f:
            f.write(minimap(name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
