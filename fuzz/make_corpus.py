#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: one tiny valid BMP file per kind of
header, bit depth and compression the reader knows, a few hundred bytes each.
Run from anywhere: python3 fuzz/make_corpus.py"""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def stride(width, bits):
    return (width * bits + 31) // 32 * 4


def info_header(size, width, height, bits, compression=0, clr_used=0, masks=()):
    h = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, 0, 2835, 2835, clr_used, 0)
    if size >= 52:
        h += struct.pack("<4I", *(tuple(masks) + (0, 0, 0, 0))[:4])
    return h + bytes(size - len(h))


def core_header(width, height, bits):
    return struct.pack("<IHHHH", 12, width, height, 1, bits)


def bmp(dib, extra, pixels):
    off = 14 + len(dib) + len(extra)
    return struct.pack("<2sIHHI", b"BM", off + len(pixels), 0, 0, off) + dib + extra + pixels


def palette(n, entry=4):
    out = b""
    for i in range(n):
        out += bytes([(i * 37) & 255, (i * 91) & 255, (i * 13) & 255]) + (b"\0" if entry == 4 else b"")
    return out


def rows(width, height, bits):
    return bytes((i * 29 + 7) & 255 for i in range(stride(width, bits) * height))


def files():
    w, h = 5, 3
    for bits in (1, 4, 8):
        n = 1 << bits
        yield f"info_{bits}bit.bmp", bmp(info_header(40, w, h, bits), palette(n), rows(w, h, bits))
        yield f"core_{bits}bit.bmp", bmp(core_header(w, h, bits), palette(n, 3), rows(w, h, bits))
    yield "info_4bit_short_table.bmp", bmp(info_header(40, w, h, 4, clr_used=3), palette(3), rows(w, h, 4))
    yield "info_16bit_555.bmp", bmp(info_header(40, w, h, 16), b"", rows(w, h, 16))
    yield "info_16bit_565.bmp", bmp(info_header(40, w, h, 16, 3), struct.pack("<3I", 0xF800, 0x07E0, 0x1F), rows(w, h, 16))
    yield "info_24bit.bmp", bmp(info_header(40, w, h, 24), b"", rows(w, h, 24))
    yield "info_24bit_top_down.bmp", bmp(info_header(40, w, -h, 24), b"", rows(w, h, 24))
    yield "core_24bit.bmp", bmp(core_header(w, h, 24), b"", rows(w, h, 24))
    yield "info_32bit.bmp", bmp(info_header(40, w, h, 32), b"", rows(w, h, 32))
    yield "alpha_bitfields_32bit.bmp", bmp(info_header(40, w, h, 32, 6), struct.pack("<4I", 0xFF0000, 0xFF00, 0xFF, 0xFF000000), rows(w, h, 32))
    yield "v3_16bit_565.bmp", bmp(info_header(56, w, h, 16, 3, masks=(0xF800, 0x07E0, 0x1F, 0)), b"", rows(w, h, 16))
    yield "v4_32bit_alpha.bmp", bmp(info_header(108, w, h, 32, 3, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)), b"", rows(w, h, 32))
    yield "v5_32bit_101010.bmp", bmp(info_header(124, w, h, 32, 3, masks=(0x3FF00000, 0xFFC00, 0x3FF)), b"", rows(w, h, 32))
    rle8 = bytes([3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 1, 2, 5, 0, 0, 4, 2, 0, 1])
    yield "rle8.bmp", bmp(info_header(40, w, h, 8, 1, clr_used=8), palette(8), rle8)
    rle4 = bytes([5, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 0, 0, 2, 1, 0, 2, 0x45, 0, 1])
    yield "rle4.bmp", bmp(info_header(40, w, h, 4, 2, clr_used=8), palette(8), rle4)


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in files():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
