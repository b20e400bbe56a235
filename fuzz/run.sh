#!/bin/sh
# Builds a fuzzer with clang-14 and runs it for the given number of seconds
# (default 60) from its seed corpus: a reader's own, or all of them for the
# cross-format fuzzer. New inputs it finds go to a scratch folder, so the
# committed corpus stays small; a crash is written to the current folder as
# crash-<hash>.
#   fuzz/run.sh [seconds] [bmp|png|tiff|jpeg|cross]   build folder: $ORBENZA_FUZZ_BUILD or build-fuzz
set -eu
seconds=${1:-60}
reader=${2:-bmp}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORBENZA_FUZZ_BUILD:-$root/build-fuzz}
case $reader in
  bmp) target=bmp_read_fuzzer; set -- "$root/fuzz/corpus" ;;
  png|tiff|jpeg) target=${reader}_read_fuzzer; set -- "$root/fuzz/corpus_$reader" ;;
  cross) target=cross_format_fuzzer
    set -- "$root/fuzz/corpus" "$root/fuzz/corpus_png" "$root/fuzz/corpus_tiff" "$root/fuzz/corpus_jpeg" ;;
  *) echo "usage: $0 [seconds] [bmp|png|tiff|jpeg|cross]" >&2; exit 2 ;;
esac

# The fuzz folder configures on its own: no Qt, test or benchmark packages needed.
CC=clang-14 CXX=clang++-14 cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target "$target"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 "$scratch" "$@"
