#!/bin/sh
# Times loading and saving a 4096 x 2048 true-colour BMP (bmp_roundtrip)
# against copying the same file with cp, whole processes, with hyperfine.
#   bench/bmp_io_vs_cp.sh <build folder>
set -eu
build=${1:?build folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The texture: written by the round-trip tool from a generated file.
python3 - "$work/texture.bmp" <<'PY'
import struct, sys
w, h = 4096, 2048
stride = (w * 3 + 3) // 4 * 4
row = bytes((i * 7) & 255 for i in range(stride))
with open(sys.argv[1], "wb") as f:
    f.write(struct.pack("<2sIHHI", b"BM", 54 + stride * h, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 0, 0, 0, 0))
    for y in range(h):
        f.write(row[y % 97:] + row[:y % 97])
PY
hyperfine --warmup 3 --runs 30 --export-json "$work/times.json" \
  "cp $work/texture.bmp $work/copy.bmp" \
  "$build/bench/bmp_roundtrip $work/texture.bmp $work/saved.bmp"
python3 - "$work/times.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
cp, rt = r[0]["median"], r[1]["median"]
print(f"median cp {cp*1000:.1f} ms, load+save {rt*1000:.1f} ms, ratio {rt/cp:.2f}")
PY
