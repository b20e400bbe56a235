#!/usr/bin/env bash
# Builds and tests under the sanitizers, each in a build folder of its own:
#   build-asan  everything with AddressSanitizer and UndefinedBehaviorSanitizer;
#               the whole test suite
#   build-tsan  ThreadSanitizer; the projection tests and one command-line run
# Any report ends the script with a failure. tools/sanitize.supp holds the
# only suppression: a leak inside the C library's own locale loading.
#
#   tools/sanitize.sh [address|thread]     (default: both)
#   JOBS=N sets the build's parallel jobs (default 2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
which=${1:-all}

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tools/sanitize.supp:print_suppressions=0
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

configure() {  # folder, sanitizer flags, more cmake options
  local folder=$1 flags=$2
  shift 2
  cmake -S "$root" -B "$root/$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBENZA_BENCH=OFF -DORBENZA_STATIC_LIBS=OFF \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS="$flags" "$@" >/dev/null
}

address() {
  configure build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all"
  cmake --build "$root/build-asan" -j"$jobs"
  (cd "$root/build-asan" && ctest --output-on-failure -j"$jobs")
}

thread() {
  configure build-tsan "-fsanitize=thread" -DORBENZA_GUI=OFF
  cmake --build "$root/build-tsan" -j"$jobs" --target projection_tests formats_tests orbenza-cli default_textures
  "$root/build-tsan/tests/projection/projection_tests"
  "$root/build-tsan/tests/formats/formats_tests"
  local scratch
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  "$root/build-tsan/cli/orbenza-cli" --quiet --output "$scratch/out.bmp" "$root/build-tsan/run/virgin1.bmp"
  "$root/build-tsan/cli/orbenza-cli" --quiet --latitude 30 --longitude 7 --scroll 12 --output "$scratch/out.png" \
    "$root/build-tsan/run/virgin1.bmp"
  "$root/build-tsan/cli/orbenza-cli" --quiet --threads 3 --output "$scratch/out.tif" "$root/build-tsan/run/virgin1.bmp"
}

case $which in
  address) address ;;
  thread) thread ;;
  all) address && thread ;;
  *) echo "usage: $0 [address|thread]" >&2; exit 2 ;;
esac
echo "sanitizers: clean"
