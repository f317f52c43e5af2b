#!/usr/bin/env python3
"""Writes the seed corpus of the image engine target: every stage row alone with a working
block, and a few chains as the models build them, each run through blocks, an update and a
second page start. The layout follows the target's reads: blocks and data from the front,
choices from the back (most significant byte first)."""
import os
import struct
import sys

ROWS = {  # row index: (name, block)
    0: ("c24_c48", struct.pack("<I", 24)),
    1: ("c24_g16", struct.pack("<I4xdddB7x", 24, 0.212671, 0.71516, 0.072169, 0)),
    2: ("c24_g8", struct.pack("<I4xdddB7x", 24, 0.212671, 0.71516, 0.072169, 2)),
    3: ("g8_g16", struct.pack("<I", 24)),
    4: ("lineart", struct.pack("<IB3x", 24, 128)),
    5: ("halftone", struct.pack("<IBB64s2x", 24, 0, 3, b"")),
    6: ("diffusion", struct.pack("<I", 24)),
    7: ("q3ycc_c24", struct.pack("<I4xdddB1024s7x", 24, 0.299, 0.587, 0.114, 1, bytes(range(256)) * 4)),
    8: ("c24_q3ycc", struct.pack("<I4xddd", 24, 0.299, 0.587, 0.114)),
    9: ("colour_pack", struct.pack("<I", 24)),
    10: ("bilinear", struct.pack("<6IBB2x", 24, 40, 17, 30, 3, 4, 1, 0)),
    11: ("nearest", struct.pack("<6IBB2x", 24, 40, 30, 60, 1, 1, 0, 0)),
    12: ("hq_scale", struct.pack("<6IBB2x", 12, 10, 24, 20, 1, 1, 1, 0)),
    13: ("cut", struct.pack("<BB2x6I", 1, 1, 24, 3, 4, 2, 30, 1)),
    14: ("line_difference", struct.pack("<4I", 24, 0, 2, 4)),
    15: ("colour_unpack", struct.pack("<I", 24)),
    16: ("gamma", struct.pack("<II1024s", 3, 24, bytes(255 - i for i in range(256)) * 4)),
    17: ("ycc422_c24", struct.pack("<I4xdddB1024s7x", 24, 0.299, 0.587, 0.114, 0, b"")),
    18: ("ycc422_gray", struct.pack("<II256s", 24, 1, bytes(range(256)))),
    19: ("segment_pack", struct.pack("<7I", 300, 1, 10, 600, 1, 0, 0)),
    20: ("quad_pack", struct.pack("<4IBBB8s4sx", 12, 3, 2, 30, 0, 0, 0, bytes([1, 0, 0, 0, 0, 2, 0, 0]), bytes([3, 2, 1, 0]))),
    21: ("h_mirror", struct.pack("<2I", 24, 3)),
    22: ("v_mirror", struct.pack("<2I", 24, 3)),
    23: ("padding", struct.pack("<3IB3x", 24, 5, 7, 0x80)),
    24: ("no_processing", struct.pack("<I", 24)),
}
CHAINS = {  # as the model's page lists: gamma, cut, scale, colour to gray, gamma, binarisation
    "page_colour": [16, 13, 10],
    "page_gray": [13, 10, 2, 16],
    "page_lineart": [13, 11, 2, 4],
    "page_halftone_mirror": [21, 2, 16, 5],
}


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()

    def choice(self, value, nbytes=1):
        self.back += value.to_bytes(nbytes, "big")

    def data(self, b):
        self.front += b

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def process(s, length, pattern):
    s.choice(0)               # op: a block
    s.choice(length, 2)       # its length (0 .. 16384)
    s.choice(len(pattern), 2)  # fuzzed bytes it repeats
    s.data(pattern)


def seed(rows):
    s = Seed()
    s.choice(len(rows) - 1)  # 1..4 stages
    for r in rows:
        s.choice(r)
        s.data(ROWS[r][1])
    pattern = bytes((i * 37 + 11) & 0xFF for i in range(96))
    process(s, 4096, pattern)
    s.choice(3)  # update with the same blocks
    for _ in rows:
        s.choice(0)
    s.choice(4)  # second page start
    process(s, 7740, pattern)
    s.choice(5)  # every stage's output
    return s.bytes()


def main(out):
    os.makedirs(out, exist_ok=True)
    for r, (name, _) in ROWS.items():
        open(os.path.join(out, f"row{r:02d}_{name}"), "wb").write(seed([r]))
    for name, rows in CHAINS.items():
        open(os.path.join(out, name), "wb").write(seed(rows))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus", "image_engine"))
