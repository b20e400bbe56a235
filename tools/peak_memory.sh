#!/usr/bin/env bash
# Peak memory of orbenza-cli on every small file we keep (the fuzzers' seed
# corpora and the files made by other programs): a file under 1 KiB must
# never make the program hold more than 64 MiB, whatever its header claims.
# Each file is projected and unprojected; failures to read are expected.
#
#   tools/peak_memory.sh [path/to/orbenza-cli]   (default: build/cli/orbenza-cli)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/cli/orbenza-cli}
limit_kb=$((64 * 1024))
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

worst=0 worst_file="" count=0
while IFS= read -r -d '' file; do
  name=$(basename "$file")
  case $name in *.bmp|*.png|*.tif|*.tiff|*.jpg|*.jpeg) ext=${name##*.} ;; *) ext=bmp ;; esac
  cp "$file" "$scratch/in.$ext"
  for mode in "" --unproject; do
    /usr/bin/time -f '%M' -o "$scratch/peak" "$cli" -q $mode -o "$scratch/out.$ext" "$scratch/in.$ext" \
      >/dev/null 2>&1 || true
    kb=$(tail -n 1 "$scratch/peak")
    count=$((count + 1))
    if [ "$kb" -gt "$worst" ]; then worst=$kb worst_file="$file ${mode:-project}"; fi
  done
done < <(find "$root/fuzz" "$root/tests/data" -type f -size -1024c -print0)

echo "runs: $count, peak: $((worst / 1024)) MiB ($worst_file)"
[ "$worst" -le "$limit_kb" ]
