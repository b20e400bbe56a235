#!/usr/bin/env python3
"""Writes the known pattern of tests/formats/foreign_pattern.h as PAM files
into the folder given (default: the current one):
rgba8.pam rgba16.pam rgb8.pam rgb16.pam grey8.pam grey16.pam greya8.pam greya16.pam.
Keep the formulas in step with the header."""
import os
import sys

W, H = 37, 19


def sample8(x, y, c):
    if c == 0:
        return x * 255 // (W - 1)
    if c == 1:
        return y * 255 // (H - 1)
    if c == 2:
        return 40 if x < W // 3 else 200
    return 255 - (x + y) * 200 // (W + H - 2)


def sample16(x, y, c):
    return sample8(x, y, c) * 256 + ((x * 7 + y * 13 + c * 29) & 0xFF)


def grey8(x, y):
    return (sample8(x, y, 0) + sample8(x, y, 1)) // 2


def grey16(x, y):
    return grey8(x, y) * 256 + ((x * 7 + y * 13) & 0xFF)


def write(folder, name, depth, tupltype, maxval, pixel):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(f"P7\nWIDTH {W}\nHEIGHT {H}\nDEPTH {depth}\nMAXVAL {maxval}\nTUPLTYPE {tupltype}\nENDHDR\n".encode())
        for y in range(H):
            for x in range(W):
                for v in pixel(x, y):
                    f.write(v.to_bytes(2 if maxval > 255 else 1, "big"))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    for bits, s, g, maxval in ((8, sample8, grey8, 255), (16, sample16, grey16, 65535)):
        write(folder, f"rgba{bits}.pam", 4, "RGB_ALPHA", maxval, lambda x, y: [s(x, y, c) for c in range(4)])
        write(folder, f"rgb{bits}.pam", 3, "RGB", maxval, lambda x, y: [s(x, y, c) for c in range(3)])
        write(folder, f"grey{bits}.pam", 1, "GRAYSCALE", maxval, lambda x, y: [g(x, y)])
        write(folder, f"greya{bits}.pam", 2, "GRAYSCALE_ALPHA", maxval, lambda x, y: [g(x, y), s(x, y, 3)])


if __name__ == "__main__":
    main()
