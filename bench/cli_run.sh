#!/usr/bin/env bash
# Whole runs of orbenza-cli on a 4096 x 2048 24-bit texture at the default
# angles: median wall time and median peak memory over several runs.
#
#   bench/cli_run.sh [BUILD_DIR] [RUNS]     (defaults: build, 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-5}
cli="$build/cli/orbenza-cli"
[ -x "$cli" ] || { echo "no $cli: build the project first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
texture="$work/texture.bmp"

# A bottom-up 24-bit BMP, every row the same colour ramp shifted by its row
# number, so that neighbouring source pixels differ.
python3 - "$texture" <<'EOF'
import struct, sys
width, height = 4096, 2048
stride = width * 3  # already a multiple of 4
ramp = bytearray()
for x in range(width):
    ramp += bytes((x * 7 & 255, x * 3 & 255, x >> 4 & 255))
ramp = bytes(ramp) * 2
with open(sys.argv[1], "wb") as f:
    size = 14 + 40 + stride * height
    f.write(b"BM" + struct.pack("<IHHI", size, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0))
    for y in range(height):
        f.write(ramp[3 * y:3 * y + stride])
EOF

for n in $(seq "$runs"); do
    /usr/bin/time -v -o "$work/time.$n" "$cli" --quiet "$texture" > /dev/null
done

# Wall clock "m:ss.ss" (or "h:mm:ss") in seconds, and peak resident memory in KiB.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
seconds=$(for n in $(seq "$runs"); do
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/time.$n"
done | median)
# CPU time (user + system) says less about the machine's other load than wall time.
cpu=$(for n in $(seq "$runs"); do
    awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time.$n"
done | median)
peak_kib=$(for n in $(seq "$runs"); do
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.$n"
done | median)

pixels=$((4096 * 2048))
echo "orbenza-cli, 4096 x 2048 texture, latitude 45, longitude 180, scroll 90, $runs runs"
echo "median wall time: ${seconds} s (CPU ${cpu} s)"
echo "median peak memory: $((peak_kib / 1024)) MiB (${peak_kib} KiB)"
awk -v p="$pixels" -v s="$seconds" 'BEGIN { if (s > 0) printf "whole-run rate: %.2f Mpixel/s\n", p / s / 1e6 }'
