#!/usr/bin/env bash
# Two builds of orbenza-cli on the same 4096 x 2048 24-bit texture as
# cli_run.sh, run in turns (one run of each, then again), so that other load
# on the machine falls on both alike. Prints, for each build, the median wall
# time, CPU time (user + system) and peak memory, and the load average seen
# before and after.
#
#   bench/cli_compare.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [RUNS]     (default 5 runs each)
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 BEFORE_BUILD_DIR AFTER_BUILD_DIR [RUNS]" >&2; exit 2; }
builds=("$1" "$2")
runs=${3:-5}
for build in "${builds[@]}"; do
    [ -x "$build/cli/orbenza-cli" ] || { echo "no $build/cli/orbenza-cli: build it first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
texture="$work/texture.bmp"

# A bottom-up 24-bit BMP, every row the same colour ramp shifted by its row number.
python3 - "$texture" <<'EOF'
import struct, sys
width, height = 4096, 2048
stride = width * 3
ramp = bytearray()
for x in range(width):
    ramp += bytes((x * 7 & 255, x * 3 & 255, x >> 4 & 255))
ramp = bytes(ramp) * 2
with open(sys.argv[1], "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 14 + 40 + stride * height, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0))
    for y in range(height):
        f.write(ramp[3 * y:3 * y + stride])
EOF

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for n in $(seq "$runs"); do
    for b in 0 1; do
        /usr/bin/time -v -o "$work/time.$b.$n" "${builds[$b]}/cli/orbenza-cli" --quiet "$texture" > /dev/null
    done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "orbenza-cli, 4096 x 2048 texture, default angles, $runs runs of each in turns"
echo "load average before: $load_before, after: $load_after ($(nproc) processors)"
for b in 0 1; do
    seconds=$(for n in $(seq "$runs"); do
        awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/time.$b.$n"
    done | median)
    cpu=$(for n in $(seq "$runs"); do
        awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time.$b.$n"
    done | median)
    peak_kib=$(for n in $(seq "$runs"); do
        awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.$b.$n"
    done | median)
    echo "${builds[$b]}: median wall ${seconds} s, CPU ${cpu} s, peak memory $((peak_kib / 1024)) MiB"
done
