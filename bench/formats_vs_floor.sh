#!/usr/bin/env bash
# Whole orbenza-cli runs on PNG and TIFF textures against their floor: the
# same texture decoded and the run's own output pixels encoded, with the same
# libraries and settings and nothing else (codec_floor, which decodes the
# run's output first, untimed, and times the rest itself, on one thread, while
# the run compresses a TIFF's strips on every processor; ORBENZA_FLOOR_THREADS=2
# in the environment gives the floor two). Kinds: 8-bit RGB
# PNG, 16-bit RGB PNG and 8-bit RGB Deflate TIFF, 4096 and 8192 wide. Floor
# and run go in turns (F R F R ...), so a slow spell of the machine hits both;
# the script prints the median of each, the median of the per-turn ratios
# run / floor (wall time, and processor time, which a busy machine disturbs
# less), the load average, and the output sizes of both (the floor's output
# must be the run's, byte for byte).
# With gdal-bin installed, gdalwarp writing the same rotation to the same
# format runs in the same turns (PNG through a warped VRT and gdal_translate,
# as gdalwarp cannot write PNG itself).
#
#   bench/formats_vs_floor.sh [BUILD_DIR] [RUNS] [WIDTHS...]   (defaults: build, 5, 4096 8192)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
build=${1:-$here/../build}
runs=${2:-5}
shift $(( $# >= 2 ? 2 : $# ))
widths=("$@")
[ ${#widths[@]} -gt 0 ] || widths=(4096 8192)
cli="$build/cli/orbenza-cli"
floor="$build/bench/codec_floor"
[ -x "$cli" ] && [ -x "$floor" ] || { echo "no $cli or $floor: build the project first" >&2; exit 2; }
have_gdal=0
command -v gdalwarp >/dev/null && command -v gdal_translate >/dev/null && have_gdal=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Appends the command's wall seconds to NAME.times and its processor seconds to NAME.cpu.
timed() {
    local name=$1 start end
    shift
    settle_disk
    start=$(date +%s.%N)
    /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" > /dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' >> "$work/$name.times"
    awk '{ print $1 + $2 }' "$work/cpu" >> "$work/$name.cpu"
}
size_mib() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }

# gdalwarp with the same rotation as orbenza-cli's defaults (see vs_peers.sh):
#   gdal_run WIDTH png|tiff   from $work/texture.vrt to $work/gdal.png or gdal.tif
cat > "$work/gdal_run" <<'SCRIPT'
#!/bin/sh
set -e
work=$(dirname "$0")
width=$1
warp() {
    gdalwarp -q -overwrite -multi -wo NUM_THREADS="$(nproc)" -s_srs EPSG:4326 \
        -t_srs "+proj=ob_tran +o_proj=longlat +o_lat_p=45 +o_lon_p=-90 +lon_0=0 +datum=WGS84 +no_defs" \
        -te -180 -90 180 90 -ts "$width" "$((width / 2))" -r near "$@"
}
if [ "$2" = tiff ]; then
    warp -of GTiff -co COMPRESS=DEFLATE -co ZLEVEL=2 -co PREDICTOR=2 "$work/texture.vrt" "$work/gdal.tif"
else
    warp -of VRT "$work/texture.vrt" "$work/gdal.vrt"
    gdal_translate -q -of PNG -co ZLEVEL=2 "$work/gdal.vrt" "$work/gdal.png"
fi
SCRIPT
chmod +x "$work/gdal_run"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"
for width in "${widths[@]}"; do
    for kind in png8 png16 tiff; do
        case $kind in
            png8) ext=png; make=rgb8 ;;
            png16) ext=png; make=rgb16 ;;
            tiff) ext=tif; make=rgb8 ;;
        esac
        texture="$work/texture.$ext"
        "$floor" --make "$make" "$width" "$texture"
        if [ $have_gdal = 1 ]; then gdal_translate -q -of VRT -a_srs EPSG:4326 -a_ullr -180 90 180 -90 "$texture" "$work/texture.vrt"; fi
        rm -f "$work"/*.times
        "$cli" -q -o "$work/run.$ext" "$texture" > /dev/null  # the output the floor encodes
        for n in $(seq 0 "$runs"); do  # turn 0 warms the caches and is not counted
            "$floor" "$texture" "$work/run.$ext" "$work/floor.$ext" > "$work/floor.out"
            cut -d' ' -f1 "$work/floor.out" >> "$work/floor.times"
            cut -d' ' -f2 "$work/floor.out" >> "$work/floor.cpu"
            timed run "$cli" -q -o "$work/run.$ext" "$texture"
            if [ $have_gdal = 1 ]; then timed gdal "$work/gdal_run" "$width" "${kind%%[0-9]*}"; fi
            if [ "$n" = 0 ]; then rm -f "$work"/*.times "$work"/*.cpu; fi
        done
        f=$(median < "$work/floor.times")
        r=$(median < "$work/run.times")
        ratio=$(paste "$work/run.times" "$work/floor.times" | awk '{ print $1 / $2 }' | median)
        cpu_ratio=$(paste "$work/run.cpu" "$work/floor.cpu" | awk '{ print $1 / $2 }' | median)
        same=$(cmp -s "$work/run.$ext" "$work/floor.$ext" && echo same || echo DIFFERENT)
        line=$(printf "%5d %-5s floor %6.3f s  run %6.3f s  run/floor %.2f (processor time %.2f)  outputs %s, %s (%s)  load %s" \
            "$width" "$kind" "$f" "$r" "$ratio" "$cpu_ratio" "$(size_mib "$work/run.$ext")" \
            "$(size_mib "$work/floor.$ext")" "$same" "$(cut -d' ' -f1 /proc/loadavg)")
        if [ $have_gdal = 1 ]; then
            g=$(median < "$work/gdal.times")
            line="$line  gdalwarp $(printf '%6.3f' "$g") s, $(size_mib "$work/gdal.$ext")"
        fi
        echo "$line"
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
