#!/usr/bin/env bash
# The scale goals, timed with whole runs of orbenza-cli (load, project, save)
# on generated 24-bit BMP textures at the default angles (latitude 45,
# longitude 180, scroll 90). Compared programs run in turns (A B A B ...), so
# that a slow spell of the machine falls on both; each comparison prints both
# medians and the median of the per-turn ratios. Turn 0 warms the caches and
# is not counted.
#
#   bench/goals.sh [-n RUNS] [-b BEFORE_BUILD] [-d FOLDER] [-x] [BUILD_DIR]
#       (defaults: 5 runs, no earlier build, a temporary folder, build)
#
#   4096 x 2048    against the floor, one process that reads the texture and
#                  writes a durable copy (dd bs=4M conv=fsync): at most 2 times
#                  that; also shown, for scale and without a goal, against
#                  the older three-process copy (sh, cp, then sync -d)
#   2048 x 1024    against the same two, and against BEFORE_BUILD's
#                  orbenza-cli when given: no slower
#   16384 x 8192   against gdalwarp (nearest, two threads, the rotation of
#                  vs_peers.sh): at most 0.2 times; and at most 18 times
#                  orbenza-cli's own 4096 x 2048 time
#   43200 x 21600  with -x, one run of each: the peak memory at most 1.1
#                  times the picture's pixel bytes, the time at most 0.2
#                  times gdalwarp's. Needs about 9 GB free in FOLDER.
#
# The 16384 and 43200 textures take 400 MB and 2.8 GB in FOLDER while they
# are timed; everything the script writes is removed at the end.
set -euo pipefail
export LC_ALL=C  # "." as the decimal point of the times

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
runs=5
before=""
folder=""
huge=0
while getopts "n:b:d:x" option; do
    case $option in
        n) runs=$OPTARG ;;
        b) before=$OPTARG ;;
        d) folder=$OPTARG ;;
        x) huge=1 ;;
        *) echo "usage: $0 [-n RUNS] [-b BEFORE_BUILD] [-d FOLDER] [-x] [BUILD_DIR]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build=${1:-$here/../build}
cli="$build/cli/orbenza-cli"
[ -x "$cli" ] || { echo "no $cli: build the project first" >&2; exit 2; }
[ -z "$before" ] || [ -x "$before/cli/orbenza-cli" ] || { echo "no $before/cli/orbenza-cli" >&2; exit 2; }
command -v gdalwarp >/dev/null && command -v gdal_translate >/dev/null ||
    { echo "gdalwarp is not installed (apt-get install gdal-bin)" >&2; exit 2; }

work=$(mktemp -d ${folder:+-p "$folder"})
trap 'rm -rf "$work"' EXIT

# One timed run of a named program: wall seconds (to the microsecond: the
# small textures take a few hundredths) and peak KiB appended to $work/<name>.times.
timed() {
    local name=$1 start end
    shift
    settle_disk
    start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$work/one" "$@" > /dev/null 2>&1 || { echo "$name failed: $*" >&2; exit 1; }
    end=$EPOCHREALTIME
    echo "$start $end $(cat "$work/one")" | awk '{ printf "%.6f %d\n", $2 - $1, $3 }' >> "$work/$name.times"
}

# The programs compared, each on $texture, $width x $height.
run_orbenza() { timed orbenza "$cli" --quiet --output "$work/orbenza.bmp" "$texture"; }
run_before() { timed before "$before/cli/orbenza-cli" --quiet --output "$work/before.bmp" "$texture"; }
run_floor() { timed floor dd if="$texture" of="$work/copy.bmp" bs=4M conv=fsync status=none; }
run_cp_sync() { timed cp_sync sh -c 'cp "$1" "$2" && sync -d "$2"' cp_sync "$texture" "$work/copy.bmp"; }
run_gdalwarp() {
    timed gdalwarp gdalwarp -q -overwrite -multi -wo NUM_THREADS=2 -s_srs EPSG:4326 \
        -t_srs "+proj=ob_tran +o_proj=longlat +o_lat_p=45 +o_lon_p=-90 +lon_0=0 +datum=WGS84 +no_defs" \
        -te -180 -90 180 90 -ts "$width" "$height" -r near -of BMP "$work/texture.vrt" "$work/gdalwarp.bmp"
}

make_texture() {
    width=$1
    height=$((width / 2))
    texture="$work/texture.bmp"
    rm -f "$work"/*.bmp "$work"/*.times "$work/texture.vrt"
    "$here/make_texture.py" "$texture" "$width"
    # A georeferenced view of the same BMP file; gdalwarp reads the BMP itself.
    gdal_translate -q -of VRT -a_srs EPSG:4326 -a_ullr -180 90 180 -90 "$texture" "$work/texture.vrt"
}

# Runs the named programs in turns: turn 0 uncounted, then $1 counted turns.
turns() {
    local count=$1 n p
    shift
    for n in $(seq 0 "$count"); do
        for p in "$@"; do "run_$p"; done
        [ "$n" != 0 ] || rm -f "$work"/*.times
    done
}

median_of() { awk '{ print $1 }' "$work/$1.times" | median; }
peak_of() { awk '{ print $2 }' "$work/$1.times" | median; }

# Median wall times of $1 and $2 and the median of their per-turn ratios, then
# the goal $3 and whether it is met (a comparison for scale has none: "-").
compare() {
    local a=$1 b=$2 goal=$3 ratio verdict=""
    ratio=$(paste "$work/$a.times" "$work/$b.times" | awk '{ print $1 / $3 }' | median)
    [ "$goal" = - ] ||
        verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { printf "  (goal <= %s: %s)", g, (r <= g) ? "met" : "NOT met" }')
    printf "  %-9s %7.3f s  %-9s %7.3f s  %s/%s %.3f%s\n" "$a" "$(median_of "$a")" "$b" \
        "$(median_of "$b")" "$a" "$b" "$ratio" "$verdict"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"

make_texture 2048
if [ -n "$before" ]; then
    turns "$runs" orbenza floor cp_sync before
    echo "2048 x 1024 (turns: $runs)"
    compare orbenza before 1
else
    turns "$runs" orbenza floor cp_sync
    echo "2048 x 1024 (turns: $runs)"
fi
compare orbenza floor 2
compare orbenza cp_sync -

make_texture 4096
turns "$runs" orbenza floor cp_sync
echo "4096 x 2048 (turns: $runs)"
compare orbenza floor 2
compare orbenza cp_sync -
small=$(median_of orbenza)

make_texture 16384
large_runs=$(( runs < 3 ? runs : 3 ))
turns "$large_runs" orbenza gdalwarp
echo "16384 x 8192 (turns: $large_runs)"
compare orbenza gdalwarp 0.2
awk -v a="$(median_of orbenza)" -v b="$small" \
    'BEGIN { r = a / b; printf "  orbenza 16384 / orbenza 4096 %.1f  (goal <= 18: %s)\n", r, r <= 18 ? "met" : "NOT met" }'

if [ $huge = 1 ]; then
    make_texture 43200
    rm -f "$work"/*.times
    run_orbenza
    run_gdalwarp
    pixels=$((43200 * 3 * 21600))
    echo "43200 x 21600, one run each (pixels: $((pixels >> 20)) MiB)"
    compare orbenza gdalwarp 0.2
    awk -v p="$(peak_of orbenza)" -v s="$pixels" 'BEGIN { r = p * 1024 / s
        printf "  orbenza peak %d MiB, %.2f x the pixels  (goal <= 1.1: %s)\n", p / 1024, r, r <= 1.1 ? "met" : "NOT met" }'
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
