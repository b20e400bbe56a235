#!/usr/bin/env bash
# Whole runs of orbenza-cli (load, project, save) on a generated 24-bit
# texture at the default angles. With several builds, they run in turns (one
# run of each, then again), so that other load on the machine falls on all of
# them alike. Prints, for each build, the median wall time, CPU time (user +
# system) and peak memory, and the load average before and after.
#
#   bench/cli_run.sh [-n RUNS] [-w WIDTH] [BUILD_DIR ...]   (defaults: 5 runs, 4096 wide, build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
runs=5
width=4096
while getopts "n:w:" option; do
    case $option in
        n) runs=$OPTARG ;;
        w) width=$OPTARG ;;
        *) echo "usage: $0 [-n RUNS] [-w WIDTH] [BUILD_DIR ...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$here/../build")
for build in "${builds[@]}"; do
    [ -x "$build/cli/orbenza-cli" ] || { echo "no $build/cli/orbenza-cli: build it first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
texture="$work/texture.bmp"
"$here/make_texture.py" "$texture" "$width"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for n in $(seq "$runs"); do
    for b in "${!builds[@]}"; do
        # wall seconds, CPU seconds, peak KiB
        /usr/bin/time -f "%e %U %S %M" -o "$work/one" \
            "${builds[$b]}/cli/orbenza-cli" --quiet --output "$work/out.bmp" "$texture" > /dev/null
        awk '{ print $1, $2 + $3, $4 }' "$work/one" >> "$work/times.$b"
    done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

echo "orbenza-cli, $width x $((width / 2)) texture, latitude 45, longitude 180, scroll 90, $runs runs of each"
echo "load average before: $load_before, after: $load_after ($(nproc) processors)"
for b in "${!builds[@]}"; do
    wall=$(awk '{ print $1 }' "$work/times.$b" | median)
    cpu=$(awk '{ print $2 }' "$work/times.$b" | median)
    peak=$(awk '{ print $3 }' "$work/times.$b" | median)
    echo "${builds[$b]}: median wall ${wall} s, CPU ${cpu} s, peak memory $((peak / 1024)) MiB"
done
