#!/usr/bin/env bash
# A merge (orbenza-cli --merge) against a plain projection run, end to end, on
# a generated 24-bit texture at the default angles: the painted projection is
# the run's output with a disc painted on it, beside the run's sidecar. Runs
# in turns (one plain run, one merge, then again), so that other load on the
# machine falls on both alike. Prints the median wall time, CPU time and peak
# memory of each, the ratio of the medians and the median of the per-turn
# ratios, and the size of one picture for scale. Wall times are taken by the shell to the microsecond
# (a plain run takes a few hundredths); CPU time and peak memory by
# /usr/bin/time. With -k the folder of pictures is kept and named at the end.
#
#   bench/merge_vs_run.sh [-n RUNS] [-w WIDTH] [-k] [BUILD_DIR]   (defaults: 5 runs, 4096 wide, build)
set -euo pipefail
export LC_ALL=C  # "." as the decimal point of the times

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
runs=5
width=4096
keep=0
while getopts "n:w:k" option; do
    case $option in
        n) runs=$OPTARG ;;
        w) width=$OPTARG ;;
        k) keep=1 ;;
        *) echo "usage: $0 [-n RUNS] [-w WIDTH] [-k] [BUILD_DIR]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
cli="${1:-$here/../build}/cli/orbenza-cli"
[ -x "$cli" ] || { echo "no $cli: build it first" >&2; exit 2; }

work=$(mktemp -d)
if [ "$keep" = 1 ]; then
    trap 'echo "pictures kept in $work"' EXIT
else
    trap 'rm -rf "$work"' EXIT
fi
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
# Painted in place, the projection keeps its sidecar: the merge reads the
# record and checks the texture's checksum, as a painter's merge does.
cp "$work/projection.bmp.xmp" "$work/painted.bmp.xmp"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# One timed run of a kind: wall seconds, CPU seconds and peak KiB appended to $work/times.<kind>.
timed() {
    local kind=$1 start end
    shift
    start=$EPOCHREALTIME
    /usr/bin/time -f "%U %S %M" -o "$work/one" "$@" > /dev/null
    end=$EPOCHREALTIME
    echo "$start $end $(cat "$work/one")" | awk '{ printf "%.6f %.2f %d\n", $2 - $1, $3 + $4, $5 }' >> "$work/times.$kind"
}

for n in $(seq "$runs"); do
    timed run "$cli" --quiet --output "$work/out.bmp" "$texture"
    timed merge "$cli" --quiet --merge "$work/painted.bmp" --output "$work/merged.bmp" "$texture"
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "orbenza-cli, $width x $((width / 2)) texture, latitude 45, longitude 180, scroll 90, $runs runs of each"
echo "load average before: $load_before, after: $load_after ($(nproc) processors)"
picture_kib=$(( $(stat -c %s "$texture") / 1024 ))
echo "one picture: $((picture_kib / 1024)) MiB (the merge may hold 4: $((4 * picture_kib / 1024)) MiB)"
for kind in run merge; do
    wall=$(awk '{ print $1 }' "$work/times.$kind" | median)
    cpu=$(awk '{ print $2 }' "$work/times.$kind" | median)
    peak=$(awk '{ print $3 }' "$work/times.$kind" | median)
    echo "$kind: median wall ${wall} s, CPU ${cpu} s, peak memory $((peak / 1024)) MiB"
    eval "wall_$kind=$wall"
done
awk -v m="$wall_merge" -v r="$wall_run" 'BEGIN { printf "merge / run (ratio of the median walls): %.2f\n", m / r }'
turn_ratio=$(paste -d' ' "$work/times.merge" "$work/times.run" | awk '{ print $1 / $4 }' | median)
printf "merge / run (median of the per-turn wall ratios): %.2f\n" "$turn_ratio"
