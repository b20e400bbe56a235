#!/usr/bin/env bash
# Smooth resampling against ffmpeg's v360 filter and gdalwarp's ob_tran, on
# the same machine and the same rotation: the pole brought to the equator
# (latitude 0, longitude 180, scroll 90 is v360's yaw=90:pitch=0:roll=90 and
# gdalwarp's +o_lat_p=0 +o_lon_p=-90) and back again.
#
# Quality: a WIDTH x WIDTH/2 16-bit grey texture of band-limited noise on the
# sphere (resample_quality texture: detail down to about 8 pixels), turned
# and turned back by each program in each of its matching modes (orbenza-cli
# and then orbenza-cli --unproject; v360 and its inverse rotation; gdalwarp
# into the oblique frame and out of it), then compared with the original:
# PSNR in dB over the whole texture, its polar caps (within 10 degrees of a
# pole) and its edge columns. "fwd" is each forward picture's PSNR against
# orbenza-cli's bicubic one: a check that the rotations agree (about 25 dB
# for nearest pictures, more for smooth ones; another rotation reads about
# 12 dB).
#
# Speed: whole runs (load, turn, save) on a 24-bit BMP texture TIME_WIDTH
# wide of orbenza-cli nearest, orbenza-cli --resample bicubic and v360 cubic,
# in turns (A B C A B C ...; turn 0 warms the caches and is not counted): the
# median of each and the medians of the per-turn ratios.
#
#   bench/resample_vs_peers.sh [BUILD_DIR] [WIDTH] [TIME_WIDTH] [RUNS]
#       (defaults: build, 1024, 4096, 7)
#
# ffmpeg and gdal-bin are installed with apt-get when missing (as root).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
build=${1:-$here/../build}
width=${2:-1024}
time_width=${3:-4096}
runs=${4:-7}
cli="$build/cli/orbenza-cli"
tool="$build/bench/resample_quality"
for program in "$cli" "$tool"; do
    [ -x "$program" ] || { echo "no $program: build orbenza-cli and resample_quality first" >&2; exit 2; }
done
if ! command -v ffmpeg > /dev/null || ! command -v gdalwarp > /dev/null; then
    [ "$(id -u)" = 0 ] || { echo "ffmpeg and gdal-bin are needed: apt-get install ffmpeg gdal-bin" >&2; exit 2; }
    DEBIAN_FRONTEND=noninteractive apt-get install -y ffmpeg gdal-bin > /dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
height=$((width / 2))
oblique="+proj=ob_tran +o_proj=longlat +o_lat_p=0 +o_lon_p=-90 +lon_0=0 +datum=WGS84 +no_defs"
angles=(--latitude 0 --longitude 180 --scroll 90)

orbenza_round_trip() {  # MODE
    "$cli" -q --resample "$1" "${angles[@]}" -o "$work/fwd.png" "$work/texture.png" > /dev/null
    "$cli" -q --unproject --resample "$1" "${angles[@]}" -o "$work/back.png" "$work/fwd.png" > /dev/null
    cp "$work/fwd.png" "$work/fwd_$1.png"
}

ffmpeg_turn() {  # IN OUT FILTER_OPTIONS
    ffmpeg -hide_banner -loglevel error -y -i "$1" -vf "v360=input=e:output=e:$3" -frames:v 1 -pix_fmt gray16be "$2"
}

ffmpeg_round_trip() {  # INTERP
    ffmpeg_turn "$work/texture.png" "$work/fwd.png" "yaw=90:pitch=0:roll=90:interp=$1"
    ffmpeg_turn "$work/fwd.png" "$work/back.png" "yaw=-90:pitch=0:roll=-90:rorder=rpy:interp=$1"
}

gdal_round_trip() {  # RESAMPLING
    gdalwarp -q -overwrite -s_srs EPSG:4326 -t_srs "$oblique" -te -180 -90 180 90 -ts "$width" "$height" \
        -r "$1" -of GTiff "$work/texture.vrt" "$work/fwd.tif"
    gdalwarp -q -overwrite -s_srs "$oblique" -t_srs EPSG:4326 -te -180 -90 180 90 -ts "$width" "$height" \
        -r "$1" -of GTiff -co COMPRESS=NONE "$work/fwd.tif" "$work/back.tif"
    gdal_translate -q -of PNG "$work/fwd.tif" "$work/fwd.png"
    gdal_translate -q -of PNG "$work/back.tif" "$work/back.png"
}

report() {  # LABEL
    printf "  %-22s %s  fwd %s\n" "$1" "$("$tool" psnr "$work/texture.png" "$work/back.png" |
        awk '{ printf "whole %6.2f  caps %6.2f  edges %6.2f", $1, $2, $3 }')" \
        "$("$tool" psnr "$work/fwd_bicubic.png" "$work/fwd.png" | awk '{ printf "%6.2f", $1 }')"
}

"$tool" texture "$work/texture.png" "$width"
gdal_translate -q -of VRT -a_srs EPSG:4326 -a_ullr -180 90 180 -90 "$work/texture.png" "$work/texture.vrt"
echo "round trip of a ${width} x ${height} band-limited texture, pole to equator and back (PSNR, dB)"
for mode in bicubic nearest bilinear lanczos; do
    orbenza_round_trip "$mode"
    report "orbenza $mode"
done
for interp in near line cubic lanczos; do
    ffmpeg_round_trip "$interp"
    report "ffmpeg v360 $interp"
done
for resampling in near bilinear cubic lanczos; do
    gdal_round_trip "$resampling"
    report "gdalwarp $resampling"
done

# --- speed
timed() {  # NAME COMMAND...: wall seconds appended to $work/NAME.times
    local name=$1 start end
    shift
    settle_disk
    start=$EPOCHREALTIME
    "$@" > /dev/null 2>&1
    end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >> "$work/$name.times"
}
"$here/make_texture.py" "$work/big.bmp" "$time_width"
rm -f "$work"/*.times
for n in $(seq 0 "$runs"); do
    timed nearest "$cli" -q "${angles[@]}" -o "$work/out.bmp" "$work/big.bmp"
    timed bicubic "$cli" -q --resample bicubic "${angles[@]}" -o "$work/out.bmp" "$work/big.bmp"
    timed v360 ffmpeg -hide_banner -loglevel error -y -i "$work/big.bmp" \
        -vf v360=input=e:output=e:yaw=90:pitch=0:roll=90:interp=cubic -frames:v 1 "$work/out.bmp"
    if [ "$n" = 0 ]; then rm -f "$work"/*.times; fi
done
echo "whole runs at ${time_width} x $((time_width / 2)), 24-bit BMP, ${runs} turns (median wall seconds)"
for p in nearest bicubic v360; do
    printf "  %-8s %6.3f s\n" "$p" "$(median < "$work/$p.times")"
done
printf "  bicubic / nearest  %.3f (median of per-turn ratios)\n" \
    "$(paste "$work/bicubic.times" "$work/nearest.times" | awk '{ print $1 / $2 }' | median)"
printf "  bicubic / v360     %.3f (median of per-turn ratios)\n" \
    "$(paste "$work/bicubic.times" "$work/v360.times" | awk '{ print $1 / $2 }' | median)"
