#!/usr/bin/env python3
"""Writes a data folder that the engine's own content library (libunitsync)
accepts and that the engine itself hosts and plays a game on: one game
archive and one map archive, made from nothing but this script, so that the
integration tests never need content from outside.

Usage: python3 tools/real_content/make_real_content.py DATADIR

DATADIR receives
  games/tobrakin_test_game.sdz  the game "Tobrakin Test Game 1.0" with the
                                sides of SIDES, in order, and rules that end
                                every game at frame 60 (see LUARULES);
  maps/tobrakin_test_map.sdz    the map "TobrakinTestMap", 128 x 128 squares,
                                with start positions for four teams;
  expected/minimap_mip2.565     the 256 x 256 minimap level (mip 2) as the
                                library must hand it out: 65,536 16-bit
                                little-endian 5-6-5 words, rows from the top.

The minimap is DXT1 made only of solid blocks (both endpoint colours equal,
every index 0), so decoding it is exact and its 5-6-5 words are known in
advance. The output is the same byte for byte on every run.
"""

import os
import struct
import sys
import zipfile

GAME_NAME = "Tobrakin Test Game"
GAME_VERSION = "1.0"
GAME_ARCHIVE = "tobrakin_test_game.sdz"
SIDES = [("Vanguard", "vg_commander"), ("Legion", "lg_commander"), ("Drift", "dr_commander")]

MAP_NAME = "TobrakinTestMap"
MAP_ARCHIVE = "tobrakin_test_map.sdz"
MAP_ID = 0x70B2A3C1
MAP_SQUARES = 128  # width and height in squares, in the format's steps of 128
SQUARE_SIZE = 8
TEXELS_PER_SQUARE = 8
TILE_SIZE = 32  # texels
SMT_TILE_BYTES = 680  # DXT1 32 x 32 and its mips down to 4 x 4: 512 + 128 + 32 + 8
MINIMAP_SIZE = 1024
MINIMAP_LEVELS = 9  # 1024 down to 4: 699,048 bytes of DXT1

# The picture, on a grid of 64 x 64 cells: one cell is one 4 x 4 block of the
# 256 x 256 level. Red grows to the right and green downwards, so a flipped or
# transposed picture shows; a white "T" and a blue top-left corner make it
# recognisable by eye.
CELLS = 64


def cell_colour(cx, cy):
    """The 5-6-5 word of cell (cx, cy), counted from the top-left."""
    if cx < 8 and cy < 8:
        return 0x001F  # blue corner
    in_bar = 12 <= cy < 20 and 16 <= cx < 48
    in_stem = 20 <= cy < 56 and 28 <= cx < 36
    if in_bar or in_stem:
        return 0xFFFF
    red = cx // 2  # 0..31
    green = cy  # 0..63
    blue = 8
    return red << 11 | green << 5 | blue


def dxt1_level(size):
    """One DXT1 level of the picture, size x size texels (at least 4)."""
    blocks = size // 4
    out = bytearray()
    for by in range(blocks):
        for bx in range(blocks):
            word = cell_colour(bx * CELLS // blocks, by * CELLS // blocks)
            # Equal endpoints and indices 0: every texel is exactly the word.
            out += struct.pack("<HHI", word, word, 0)
    return bytes(out)


def dxt1_minimap():
    data = b"".join(dxt1_level(MINIMAP_SIZE >> level) for level in range(MINIMAP_LEVELS))
    assert len(data) == 699048
    return data


def expected_mip2():
    size = MINIMAP_SIZE >> 2
    words = bytearray()
    for y in range(size):
        for x in range(size):
            words += struct.pack("<H", cell_colour(x * CELLS // size, y * CELLS // size))
    return bytes(words)


def smt_tiles():
    header = b"spring tilefile\0" + struct.pack("<4i", 1, 1, TILE_SIZE, 1)
    # One grey tile; its mips are solid blocks as well.
    grey = 0x8410
    tile = b"".join(struct.pack("<HHI", grey, grey, 0) * ((TILE_SIZE >> m) // 4) ** 2
                    for m in range(4))
    assert len(tile) == SMT_TILE_BYTES
    return header + tile


def smf_map(smt_name):
    w = h = MAP_SQUARES
    height_map = struct.pack("<%dH" % ((w + 1) * (h + 1)), *([0x8000] * ((w + 1) * (h + 1))))
    type_map = bytes((w // 2) * (h // 2))
    tiles_across = w * TEXELS_PER_SQUARE // TILE_SIZE
    tiles_down = h * TEXELS_PER_SQUARE // TILE_SIZE
    tile_section = (struct.pack("<2i", 1, 1) + struct.pack("<i", 1) + smt_name.encode() + b"\0"
                    + struct.pack("<%di" % (tiles_across * tiles_down),
                                  *([0] * (tiles_across * tiles_down))))
    minimap = dxt1_minimap()
    metal_map = bytes((w // 2) * (h // 2))
    feature_section = struct.pack("<2i", 0, 0)

    offset = 80
    sections = []
    offsets = []
    for part in (height_map, type_map, tile_section, minimap, metal_map, feature_section):
        offsets.append(offset)
        sections.append(part)
        offset += len(part)
    header = (b"spring map file\0"
              + struct.pack("<7i", 1, MAP_ID, w, h, SQUARE_SIZE, TEXELS_PER_SQUARE, TILE_SIZE)
              + struct.pack("<2f", 0.0, 100.0)
              + struct.pack("<6i", *offsets)
              + struct.pack("<i", 0))
    assert len(header) == 80
    return header + b"".join(sections)


def lua_text(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def modinfo():
    return ("return {\n"
            "  name = %s,\n"
            "  shortname = 'TTG',\n"
            "  version = %s,\n"
            "  description = 'Test content of the Tobrakin lobby client',\n"
            "  modtype = 1,\n"
            # The engine will not start a game without a mouse cursor, even headless.
            "  depend = { 'Spring Cursors' },\n"
            "}\n" % (lua_text(GAME_NAME), lua_text(GAME_VERSION)))


def mapinfo():
    """What the engine reads of the map before its .smf; the content library
    names the map after it (no version: the name stays MAP_NAME)."""
    return ("return {\n"
            "  name = %s,\n"
            "  shortname = 'TTM',\n"
            "  description = 'Test map of the Tobrakin lobby client',\n"
            "  author = 'Tobrakin',\n"
            "  mapfile = %s,\n"
            "  modtype = 3,\n"
            "  depend = {},\n"
            "  smf = { minheight = 0, maxheight = 100 },\n"
            "  teams = {\n"
            "    [0] = { startpos = { x = 256, z = 256 } },\n"
            "    [1] = { startpos = { x = 768, z = 768 } },\n"
            "    [2] = { startpos = { x = 768, z = 256 } },\n"
            "    [3] = { startpos = { x = 256, z = 768 } },\n"
            "  },\n"
            "}\n" % (lua_text(MAP_NAME), lua_text("maps/" + MAP_NAME + ".smf")))


def sidedata():
    entries = "".join("  { name = %s, startUnit = %s },\n" % (lua_text(n), lua_text(u))
                      for n, u in SIDES)
    return "return {\n" + entries + "}\n"


# The game's rules, synced: they say in the engine's log that the game runs,
# then end it, so that a test sees a whole game.
LUARULES = """\
function GameFrame(n)
  if n == 30 then
    Spring.Echo("Tobrakin Test Game: frame 30")
  end
  if n == 60 then
    Spring.Echo("Tobrakin Test Game: game over at frame 60")
    Spring.GameOver({0})
  end
end
"""

# Unsynced: the player's engine leaves once the game is over, and the host,
# left alone, shuts down; so both engines end by themselves.
LUARULES_UNSYNCED = """\
function GameOver()
  Spring.Echo("Tobrakin Test Game: leaving")
  Spring.SendCommands("quitforce")
end
"""


def write_zip(path, members):
    # A fixed date keeps the archive, and so the library's checksum, the same on every run.
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)


def game_members():
    return [("modinfo.lua", modinfo()), ("gamedata/sidedata.lua", sidedata()),
            ("LuaRules/main.lua", LUARULES), ("LuaRules/draw.lua", LUARULES_UNSYNCED)]


def map_members():
    smt_name = MAP_NAME + ".smt"
    return [("mapinfo.lua", mapinfo()), ("maps/" + MAP_NAME + ".smf", smf_map(smt_name)),
            ("maps/" + smt_name, smt_tiles())]


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_real_content.py DATADIR\n")
        return 2
    root = argv[1]
    for sub in ("games", "maps", "expected"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    write_zip(os.path.join(root, "games", GAME_ARCHIVE), game_members())
    write_zip(os.path.join(root, "maps", MAP_ARCHIVE), map_members())
    with open(os.path.join(root, "expected", "minimap_mip2.565"), "wb") as f:
        f.write(expected_mip2())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
