#!/usr/bin/env bash
# The studio's window while a 16384 x 8192 texture loads and its projection
# saves (bench/studio_files.cpp): the longest its event loop waited, and the
# peak memory against the texture's pixel bytes. Goals: at most 50 ms, at
# most 1.5 times. Runs RUNS times and prints the medians, with the same
# timer's worst over 3 s of an idle window beside them: on a busy machine
# that is what the processor's sharing alone costs.
#
#   bench/studio_files.sh [-n RUNS] [-w WIDTH] [BUILD_DIR]   (defaults: 5, 16384, build)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
runs=5
width=16384
while getopts "n:w:" option; do
    case $option in
        n) runs=$OPTARG ;;
        w) width=$OPTARG ;;
        *) echo "usage: $0 [-n RUNS] [-w WIDTH] [BUILD_DIR]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build=${1:-build}
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

"$here/make_texture.py" "$folder/texture.bmp" "$width"
pixel_bytes=$((width * (width / 2) * 3))
"$build/bench/studio_files" "$folder/texture.bmp" "$folder" > /dev/null 2>&1  # warms the caches
for ((run = 0; run < runs; ++run)); do
    "$build/bench/studio_files" "$folder/texture.bmp" "$folder" 2> /dev/null
done > "$folder/runs"

column() { awk -v c="$1" '{ print $c }' "$folder/runs" | median; }
echo "texture $width x $((width / 2)), $runs runs (medians)"
echo "  longest wait while loading: $(column 1) ms (goal 50)"
echo "  longest wait while saving:  $(column 2) ms (goal 50)"
echo "  longest wait, idle window:  $(column 4) ms"
echo "  peak memory: $(awk -v p="$pixel_bytes" '{ print $3 / p }' "$folder/runs" | median) x the pixel bytes (goal 1.5)"
