#!/bin/sh
# Start-up of the command-line host, measured with hyperfine, each
# comparison side by side in one run:
#   - `wqmd --version` of a build with the FluidSynth and ALSA drivers
#     beside a build without them (the minimal preset);
#   - `wqmd to-mid` of one tune per process beside `midicsv | csvmidi` of
#     the same tune (a MIDI round trip of two small C programs).
# Usage: bench/startup/startup.sh WQMD MINIMAL_WQMD [TUNE.mid]
set -eu
wqmd=$1
minimal=$2
tune=${3:-/usr/share/games/openttd/baseset/openmsx/chuggachugga.mid}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$wqmd" encode "$tune" -o "$scratch/tune.kru" 2>/dev/null
runs="--warmup 20 --runs ${RUNS:-300}"

hyperfine -N $runs --export-markdown "$scratch/version.md" \
  -n "wqmd --version" "$wqmd --version" \
  -n "wqmd --version (minimal build)" "$minimal --version"
cat "$scratch/version.md"

hyperfine $runs --export-markdown "$scratch/to-mid.md" \
  -n "wqmd to-mid" "$wqmd to-mid $scratch/tune.kru -o $scratch/out.mid" \
  -n "midicsv | csvmidi" "midicsv $tune | csvmidi > $scratch/round.mid"
cat "$scratch/to-mid.md"

# What each maps: the shared objects of a play-free command.
for binary in "$wqmd" "$minimal"; do
  printf '%s --version maps %s shared objects\n' "$binary" "$(ldd "$binary" | wc -l)"
done
