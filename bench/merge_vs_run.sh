#!/usr/bin/env bash
# A merge (orbenza-cli --merge) against a plain projection run, end to end, on
# a generated 24-bit texture at the default angles: the painted projection is
# the run's output with a disc painted on it. Runs in turns (one plain run,
# one merge, then again), so that other load on the machine falls on both
# alike. Prints the median wall time, CPU time and peak memory of each, the
# ratio of the medians, and the size of one picture for scale.
#
#   bench/merge_vs_run.sh [-n RUNS] [-w WIDTH] [BUILD_DIR]   (defaults: 5 runs, 4096 wide, build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
runs=5
width=4096
while getopts "n:w:" option; do
    case $option in
        n) runs=$OPTARG ;;
        w) width=$OPTARG ;;
        *) echo "usage: $0 [-n RUNS] [-w WIDTH] [BUILD_DIR]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
cli="${1:-$here/../build}/cli/orbenza-cli"
[ -x "$cli" ] || { echo "no $cli: build it first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
texture="$work/texture.bmp"
"$here/make_texture.py" "$texture" "$width"
"$cli" --quiet --output "$work/projection.bmp" "$texture" > /dev/null
# A red disc, a sixteenth of the width across, a quarter of the way in and down.
python3 - "$work/projection.bmp" "$work/painted.bmp" <<'PAINT'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
offset = struct.unpack_from("<I", data, 10)[0]
width, height = struct.unpack_from("<ii", data, 18)
stride = (width * 3 + 3) & ~3
cx, cy, r = width // 4, height // 4, width // 32
for y in range(cy - r, cy + r + 1):
    for x in range(cx - r, cx + r + 1):
        if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
            at = offset + (height - 1 - y) * stride + 3 * x
            data[at:at + 3] = b"\x00\x00\xff"
open(sys.argv[2], "wb").write(data)
PAINT

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for n in $(seq "$runs"); do
    /usr/bin/time -f "%e %U %S %M" -o "$work/one" "$cli" --quiet --output "$work/out.bmp" "$texture" > /dev/null
    awk '{ print $1, $2 + $3, $4 }' "$work/one" >> "$work/times.run"
    /usr/bin/time -f "%e %U %S %M" -o "$work/one" \
        "$cli" --quiet --merge "$work/painted.bmp" --output "$work/merged.bmp" "$texture" > /dev/null
    awk '{ print $1, $2 + $3, $4 }' "$work/one" >> "$work/times.merge"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "orbenza-cli, $width x $((width / 2)) texture, latitude 45, longitude 180, scroll 90, $runs runs of each"
echo "load average before: $load_before, after: $load_after ($(nproc) processors)"
echo "one picture: $(( $(stat -c %s "$texture") / 1048576 )) MiB"
for kind in run merge; do
    wall=$(awk '{ print $1 }' "$work/times.$kind" | median)
    cpu=$(awk '{ print $2 }' "$work/times.$kind" | median)
    peak=$(awk '{ print $3 }' "$work/times.$kind" | median)
    echo "$kind: median wall ${wall} s, CPU ${cpu} s, peak memory $((peak / 1024)) MiB"
    eval "wall_$kind=$wall"
done
awk -v m="$wall_merge" -v r="$wall_run" 'BEGIN { printf "merge / run (median wall): %.2f\n", m / r }'
