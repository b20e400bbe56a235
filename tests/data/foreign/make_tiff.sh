#!/bin/sh
# Makes tests/data/foreign/tiff/*.tif from the known pattern (make_pattern.py,
# tests/formats/foreign_pattern.h) with Debian's own tools, none of them ours:
#   apt-get install -y libtiff-tools netpbm
#   tests/data/foreign/make_tiff.sh
# raw2tiff stores the pattern's samples as they are, tiffcp gives the layouts
# and compressions, tiffset the fields; python3 only rearranges samples
# (white-is-zero grey, premultiplied alpha) and mends a colour map, below.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$here/tiff
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/*.tif
python3 "$here/make_pattern.py" "$work"
cd "$work"

# samples.py OPERATION IN.pam OUT: the PAM's samples in the machine's byte
# order (raw2tiff's -s swaps only a row's first WIDTH samples), without the header.
#   body: as they are; invert: the first sample of each pixel turned over
#   (white is zero); premultiply: colour samples times alpha, rounded.
# colourmap.py FILE: the first directory's 16-bit colour map given a low byte
#   that differs from its high byte (255 - high), so that cutting it to 8 bits shows.
cat > samples.py <<'EOF'
import sys
op, src, dst = sys.argv[1:4]
data = open(src, "rb").read()
end = data.index(b"ENDHDR\n") + 7
head = dict(line.split(" ", 1) for line in data[:end].decode().splitlines()[1:-1])
depth, top = int(head["DEPTH"]), int(head["MAXVAL"])
size = 2 if top > 255 else 1
v = [int.from_bytes(data[i:i + size], "big") for i in range(end, len(data), size)]
for p in range(0, len(v), depth):
    if op == "invert":
        v[p] = top - v[p]
    elif op == "premultiply":
        a = v[p + depth - 1]
        for c in range(p, p + depth - 1):
            v[c] = (v[c] * a + top // 2) // top
open(dst, "wb").write(b"".join(x.to_bytes(size, sys.byteorder) for x in v))
EOF
cat > colourmap.py <<'EOF'
import struct, sys
f = open(sys.argv[1], "r+b")
data = f.read()
e = "<" if data[:2] == b"II" else ">"
ifd = struct.unpack(e + "I", data[4:8])[0]
(n,) = struct.unpack(e + "H", data[ifd:ifd + 2])
for i in range(n):
    tag, kind, count, at = struct.unpack(e + "HHII", data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
    if tag == 320:
        old = struct.unpack(e + str(count) + "H", data[at:at + 2 * count])
        f.seek(at)
        f.write(struct.pack(e + str(count) + "H", *((v >> 8) * 257 ^ 0xFF for v in old)))
EOF

# tif PAM OUT PHOTOMETRIC [EXTRASAMPLE] [OPERATION]: an uncompressed striped file
# of the PAM's samples (raw2tiff), strips of 4 rows, with ExtraSamples set.
tif() {
    pam=$1 name=$2 photometric=$3 extra=${4:-} op=${5:-body}
    bands=$(sed -n 's/^DEPTH //p' "$pam" | head -n 1)
    maxval=$(sed -n 's/^MAXVAL //p' "$pam" | head -n 1)
    width=$(sed -n 's/^WIDTH //p' "$pam" | head -n 1)
    height=$(sed -n 's/^HEIGHT //p' "$pam" | head -n 1)
    python3 samples.py "$op" "$pam" "$name.raw"
    if [ "$maxval" -gt 255 ]; then type=short; else type=byte; fi
    raw2tiff -M -c none -r 4 -d "$type" -w "$width" -l "$height" -b "$bands" -p "$photometric" "$name.raw" "$name"
    # (libtiff warns, while reading it, that the file has no ExtraSamples yet)
    if [ -n "$extra" ]; then tiffset -s 338 1 "$extra" "$name" 2>/dev/null; fi
}

# The pattern as it is, one striped file each (ExtraSamples 2: unassociated alpha).
tif rgb8.pam rgb8.tif rgb
tif rgb16.pam rgb16.tif rgb
tif rgba8.pam rgba8.tif rgb 2
tif rgba16.pam rgba16.tif rgb 2
tif grey8.pam grey8.tif minisblack
tif grey16.pam grey16.tif minisblack
tif greya8.pam greya8.tif minisblack 2
tif greya16.pam greya16.tif minisblack 2

cp rgb8.tif "$out/strips_rgb8_none.tif"
tiffcp -c packbits -r 3 rgba16.tif "$out/strips_rgba16_packbits.tif"
tiffcp -c lzw -r 5 greya8.tif "$out/strips_grey_alpha8_lzw.tif"
tiffcp -c zip -r 1 grey16.tif "$out/strips_grey16_deflate.tif"

# Tiles: 16 x 16 ending part way across and down, and tiffcp's 256 x 256, larger than the picture.
tiffcp -t -w 16 -l 16 -c lzw rgb8.tif "$out/tiled_rgb8_lzw.tif"
tiffcp -t -w 16 -l 32 -c zip:2 rgba16.tif "$out/tiled_rgba16_deflate_predictor.tif"
tiffcp -t -c lzw grey8.tif "$out/tiled_grey8_large_tile.tif"
tiffcp -t -w 16 -l 16 -p separate rgb8.tif "$out/tiled_planar_rgb8.tif"

# One plane per sample (tiffcp makes them of 8-bit samples only).
tiffcp -p separate -c zip rgba8.tif "$out/planar_rgba8_deflate.tif"
tiffcp -p separate -r 7 greya8.tif "$out/planar_grey_alpha8.tif"

# Horizontal predictor with LZW and Deflate, and 16-bit big-endian files.
tiffcp -c lzw:2 rgb16.tif "$out/lzw_predictor_rgb16.tif"
tiffcp -c zip:2 rgba8.tif "$out/deflate_predictor_rgba8.tif"
tiffcp -B rgb16.tif "$out/bigendian_rgb16.tif"
tiffcp -B -c lzw:2 greya16.tif "$out/bigendian_grey_alpha16_lzw_predictor.tif"

# White is zero: the grey sample is stored turned over, alpha is not.
tif grey8.pam mw_grey8.tif miniswhite "" invert
tif grey16.pam mw_grey16.tif miniswhite "" invert
tif greya8.pam mw_greya8.tif miniswhite 2 invert
tif greya16.pam mw_greya16.tif miniswhite 2 invert
cp mw_grey8.tif "$out/miniswhite_grey8.tif"
tiffcp -c lzw mw_grey16.tif "$out/miniswhite_grey16_lzw.tif"
cp mw_greya8.tif "$out/miniswhite_grey_alpha8.tif"
tiffcp -c zip:2 mw_greya16.tif "$out/miniswhite_grey_alpha16_deflate_predictor.tif"
tiffcp -p separate mw_greya8.tif "$out/miniswhite_grey_alpha8_planar.tif"
tiffcp -t -w 16 -l 16 mw_greya16.tif "$out/miniswhite_grey_alpha16_tiled.tif"

# Associated alpha (ExtraSamples 1): the file holds premultiplied colours.
tif rgba8.pam assoc_rgba8.tif rgb 1 premultiply
tif rgba16.pam assoc_rgba16.tif rgb 1 premultiply
tiffcp -c lzw assoc_rgba8.tif "$out/associated_rgba8_lzw.tif"
cp assoc_rgba16.tif "$out/associated_rgba16.tif"

# JPEG in TIFF: YCbCr subsampled 2 x 2 (tiffcp's default), RGB in tiles, grey.
tiffcp -c jpeg:90 -r 16 rgb8.tif "$out/jpeg_ycbcr_rgb8.tif"
tiffcp -c jpeg:r:90 -t -w 16 -l 16 rgb8.tif "$out/jpeg_rgb8_tiled.tif"
tiffcp -c jpeg:90 -r 16 grey8.tif "$out/jpeg_grey8.tif"

# A palette picture: colours (g, 255 - g, g / 2) of the grey pattern g, the
# colour map netpbm makes (8-bit values repeated in both bytes) mended so
# that each entry's low byte is 255 less its high byte.
PATTERN=$here/make_pattern.py python3 - <<'EOF'
import os, runpy, types
p = types.SimpleNamespace(**runpy.run_path(os.environ["PATTERN"]))
with open("palette.ppm", "wb") as f:
    f.write(f"P6\n{p.W} {p.H}\n255\n".encode())
    for y in range(p.H):
        for x in range(p.W):
            g = p.grey8(x, y)
            f.write(bytes([g, 255 - g, g // 2]))
EOF
pamtotiff -lzw palette.ppm > palette.tif 2>/dev/null
tiffset -u 269 palette.tif  # DocumentName: the scratch file's name
python3 colourmap.py palette.tif
cp palette.tif "$out/palette8_colour_map16.tif"

# Orientation N: the pattern's rows and columns stored so that turning them
# as N says gives the pattern back.
set -- "" "-lr" "-r180" "-tb" "-transpose" "-r90" "transverse" "-r270"
n=1
for flip in "$@"; do
    case $flip in
        "") cp rgb8.pam o.pam ;;
        transverse) pamflip -transpose rgb8.pam | pamflip -r180 > o.pam ;;
        *) pamflip "$flip" rgb8.pam > o.pam ;;
    esac
    tif o.pam o.tif rgb
    tiffset -s 274 "$n" o.tif
    tiffcp -c lzw o.tif "$out/orientation_$n.tif"
    n=$((n + 1))
done

# The same files seed the TIFF reader's fuzzer.
corpus=$here/../../../fuzz/corpus_tiff
rm -f "$corpus"/foreign_*.tif
for f in "$out"/*.tif; do cp "$f" "$corpus/foreign_${f##*/}"; done
ls "$out"
