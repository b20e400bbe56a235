#!/bin/sh
# Builds the BMP reader fuzzer with clang-14 and runs it for the given number
# of seconds (default 60) from the seed corpus. New inputs it finds go to a
# scratch folder, so the committed corpus stays small; a crash is written to
# the current folder as crash-<hash>.
#   fuzz/run.sh [seconds]       build folder: $ORBENZA_FUZZ_BUILD or build-fuzz
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORBENZA_FUZZ_BUILD:-$root/build-fuzz}

# The fuzz folder configures on its own: no Qt, test or benchmark packages needed.
CC=clang-14 CXX=clang++-14 cmake -S "$root/fuzz" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target bmp_read_fuzzer

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/bmp_read_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
  "$scratch" "$root/fuzz/corpus"
