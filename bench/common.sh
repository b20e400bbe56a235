# Shared by the timing scripts: source it after setting -euo pipefail.

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Flushes all cached writes to the disk; call it, untimed, before each timed
# run. A program that leaves its output in the cache (gdalwarp, ffmpeg, cp)
# would otherwise have the next program in the turn pay for writing it out,
# while orbenza-cli and dd conv=fsync write theirs durably within their own time.
settle_disk() { sync; }
