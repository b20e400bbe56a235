#!/bin/sh
# Writes the PNG and JPEG files of tests/data/foreign/png and jpeg with other
# programs than ours, from the known pattern (make_pattern.py). Only for
# regenerating the committed files; needs Debian's netpbm, libjpeg-turbo-progs,
# pngcrush and imagemagick:
#   apt-get install -y netpbm libjpeg-turbo-progs pngcrush imagemagick
#   tests/data/foreign/make_png_jpeg.sh
# The quantised pictures (packed grey, palette) follow the rules that
# foreign_png_jpeg_test.cpp checks them against; keep the two in step.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
png=$here/png
jpeg=$here/jpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$png" "$jpeg"

python3 "$here/make_pattern.py" "$work"

# Packed grey: the top bits of the 8-bit grey pattern. Palette: red and green
# cut to their top 2 bits, blue as it is, alpha cut to its top 2 bits with the
# others set (never fully transparent, so no colour may be dropped as unseen).
python3 - "$work" "$here" <<'EOF'
import os
import sys

folder = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from make_pattern import H, W, grey8, sample8  # noqa: E402

for bits in (1, 2, 4):
    with open(os.path.join(folder, f"grey{bits}.pgm"), "wb") as f:
        f.write(f"P5\n{W} {H}\n{(1 << bits) - 1}\n".encode())
        f.write(bytes(grey8(x, y) >> (8 - bits) for y in range(H) for x in range(W)))
with open(os.path.join(folder, "palette.ppm"), "wb") as f:
    f.write(f"P6\n{W} {H}\n255\n".encode())
    for y in range(H):
        for x in range(W):
            f.write(bytes([sample8(x, y, 0) & 0xC0, sample8(x, y, 1) & 0xC0, sample8(x, y, 2)]))
with open(os.path.join(folder, "palette_alpha.pgm"), "wb") as f:
    f.write(f"P5\n{W} {H}\n255\n".encode())
    f.write(bytes((sample8(x, y, 3) & 0xC0) | 0x3F for y in range(H) for x in range(W)))
EOF

# PNG: netpbm's writers, one file through pngcrush.
for bits in 1 2 4; do
  pnmtopng -force "$work/grey$bits.pgm" >"$png/grey${bits}_packed.png"
done
pamtopng -interlace "$work/rgba8.pam" >"$png/rgba8_adam7.png"
pamtopng -interlace "$work/rgb16.pam" >"$png/rgb16_adam7.png"
pnmtopng -alpha="$work/palette_alpha.pgm" "$work/palette.ppm" >"$png/palette_trns.png"
pamtopng "$work/greya16.pam" >"$png/greya16.png"
pamtopng "$work/rgba16.pam" >"$work/rgba16.png"
pngcrush -q "$work/rgba16.png" "$png/rgba16.png" >/dev/null 2>&1

# JPEG: libjpeg-turbo's cjpeg from PPM and PGM; CMYK through ImageMagick
# (its Debian name, so that nothing else answers to "convert").
pamtopnm "$work/rgb8.pam" >"$work/rgb8.ppm"
pamtopnm "$work/grey8.pam" >"$work/grey8.pgm"
cjpeg -quality 95 "$work/rgb8.ppm" >"$jpeg/baseline_420.jpg"
cjpeg -quality 95 -sample 1x1 -progressive "$work/rgb8.ppm" >"$jpeg/progressive.jpg"
cjpeg -quality 95 -sample 1x1 -arithmetic "$work/rgb8.ppm" >"$jpeg/arithmetic.jpg"
cjpeg -quality 95 -sample 1x1 -restart 1 "$work/rgb8.ppm" >"$jpeg/restart.jpg"
cjpeg -quality 95 "$work/grey8.pgm" >"$jpeg/grey.jpg"
convert-im6.q16 "$work/rgb8.ppm" -colorspace CMYK -quality 95 "$jpeg/cmyk.jpg"
