#!/usr/bin/env python3
"""Writes a bottom-up 24-bit BMP texture, WIDTH x WIDTH/2, for the timing scripts.

Every row is the same colour ramp shifted by its row number, so neighbouring
source pixels differ and a wrong source shows.

    make_texture.py PATH WIDTH
"""
import struct
import sys


def main() -> None:
    path, width = sys.argv[1], int(sys.argv[2])
    height = width // 2
    stride = (width * 3 + 3) & ~3
    ramp = bytearray()
    for x in range(width):
        ramp += bytes((x * 7 & 255, x * 3 & 255, x >> 4 & 255))
    ramp = bytes(ramp) * 2
    padding = bytes(stride - width * 3)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + stride * height, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0))
        for y in range(height):
            shift = 3 * (y % width)
            f.write(ramp[shift:shift + width * 3] + padding)


if __name__ == "__main__":
    main()
