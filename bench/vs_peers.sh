#!/usr/bin/env bash
# Whole runs (load, rotate, save) of orbenza-cli against ffmpeg's v360 filter
# and gdalwarp with a rotated pole, nearest sampling, on generated 24-bit
# textures 2048, 4096 and 8192 pixels wide. The programs run in turns
# (A B C A B C ...), so a slow spell of the machine hits all of them; the
# script prints each one's median wall time and peak memory and the median of
# the per-turn ratios against orbenza-cli.
#
#   bench/vs_peers.sh [BUILD_DIR] [RUNS] [WIDTHS...]   (defaults: build, 7, 2048 4096 8192)
#
# The same rotation: latitude 45, longitude 180, scroll 90 is, for v360,
# yaw=90:pitch=0:roll=45, and for gdalwarp the oblique frame o_lat_p=45,
# o_lon_p=-90 (both checked by comparing outputs on a smooth texture: they
# differ from ours only where nearest sampling picks a neighbouring pixel).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
build=${1:-$here/../build}
runs=${2:-7}
shift $(( $# >= 2 ? 2 : $# ))
widths=("$@")
[ ${#widths[@]} -gt 0 ] || widths=(2048 4096 8192)
cli="$build/cli/orbenza-cli"
[ -x "$cli" ] || { echo "no $cli: build the project first" >&2; exit 2; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 2; }
have_gdal=0
command -v gdalwarp >/dev/null && command -v gdal_translate >/dev/null && have_gdal=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT


# One timed run: wall seconds and peak KiB appended to $work/<name>.times.
timed() {
    local name=$1
    shift
    settle_disk
    /usr/bin/time -f "%e %M" -o "$work/one" "$@" > /dev/null 2>&1
    cat "$work/one" >> "$work/$name.times"
}


for width in "${widths[@]}"; do
    height=$((width / 2))
    texture="$work/texture.bmp"
    "$here/make_texture.py" "$texture" "$width"
    rm -f "$work"/*.times
    if [ $have_gdal = 1 ]; then
        # A georeferenced view of the same BMP file; gdalwarp reads the BMP itself.
        gdal_translate -q -of VRT -a_srs EPSG:4326 -a_ullr -180 90 180 -90 "$texture" "$work/texture.vrt"
    fi
    programs=(orbenza ffmpeg)
    [ $have_gdal = 1 ] && programs+=(gdalwarp)
    for n in $(seq 0 "$runs"); do  # turn 0 warms the caches and is not counted
        timed orbenza "$cli" --quiet --output "$work/orbenza.bmp" "$texture"
        timed ffmpeg ffmpeg -hide_banner -loglevel error -y -i "$texture" \
            -vf v360=input=e:output=e:yaw=90:pitch=0:roll=45:interp=near -frames:v 1 "$work/ffmpeg.bmp"
        if [ $have_gdal = 1 ]; then
            timed gdalwarp gdalwarp -q -overwrite -multi -wo NUM_THREADS=2 -s_srs EPSG:4326 \
                -t_srs "+proj=ob_tran +o_proj=longlat +o_lat_p=45 +o_lon_p=-90 +lon_0=0 +datum=WGS84 +no_defs" \
                -te -180 -90 180 90 -ts "$width" "$height" -r near -of BMP "$work/texture.vrt" "$work/gdalwarp.bmp"
        fi
        if [ "$n" = 0 ]; then rm -f "$work"/*.times; fi
    done
    echo "${width} x ${height}, ${runs} turns"
    for p in "${programs[@]}"; do
        wall=$(awk '{ print $1 }' "$work/$p.times" | median)
        peak=$(awk '{ print $2 }' "$work/$p.times" | median)
        line=$(printf "  %-9s median %6.3f s  peak %5d MiB" "$p" "$wall" $((peak / 1024)))
        if [ "$p" != orbenza ]; then
            ratio=$(paste "$work/orbenza.times" "$work/$p.times" | awk '{ print $1 / $3 }' | median)
            line="$line  orbenza/$p $(printf '%.3f' "$ratio")"
        fi
        echo "$line"
    done
done
