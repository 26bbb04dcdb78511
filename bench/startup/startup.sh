#!/bin/sh
# Start-up of the command-line host, measured with hyperfine, each
# comparison side by side in one run:
#   - `wqmd --version` of a build with the FluidSynth and ALSA drivers
#     beside a build without them (the minimal preset's pkg-config);
#   - `wqmd to-mid` of one tune per process (stream written with the music
#     codec, the default; plain; zstd) beside `midicsv | csvmidi` of the
#     same tune (a MIDI round trip of two small C programs), to standard
#     output and to a file.
# Usage: bench/startup/startup.sh WQMD MINIMAL_WQMD [TUNE.mid]
set -eu
wqmd=$1
minimal=$2
tune=${3:-/usr/share/games/openttd/baseset/openmsx/chuggachugga.mid}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$wqmd" encode "$tune" -o "$scratch/music.kru" 2>/dev/null
"$wqmd" encode "$tune" --plain -o "$scratch/plain.kru" 2>/dev/null
"$wqmd" encode "$tune" --codec zstd -o "$scratch/zstd.kru" 2>/dev/null
runs="--warmup 20 --runs ${RUNS:-300}"

# Median, minimum and CPU time of each command, in one table per
# comparison: on a shared machine the mean follows the load.
table() {
  python3 - "$1" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
first = statistics.median(results[0]["times"])
print("| command | median | min | relative (median) | CPU, user + system |")
print("|---|---:|---:|---:|---:|")
for r in results:
    median = statistics.median(r["times"])
    name = r["command"].replace("|", "\\|")
    cpu = (r["user"] + r["system"]) * 1000
    print(f"| `{name}` | {median * 1000:.2f} ms | {min(r['times']) * 1000:.2f} ms | {median / first:.2f} | {cpu:.2f} ms |")
PY
}

hyperfine -N $runs --export-json "$scratch/version.json" \
  -n "wqmd --version" "$wqmd --version" \
  -n "wqmd --version (minimal build)" "$minimal --version" > /dev/null
table "$scratch/version.json"
echo

# wqmd writes a file durably (fsync of the file and of its directory as it
# takes its name), which csvmidi's redirection does not.
hyperfine $runs --export-json "$scratch/to-mid.json" \
  -n "wqmd to-mid -o - (music codec)" "$wqmd to-mid $scratch/music.kru -o - > /dev/null" \
  -n "wqmd to-mid -o - (plain)" "$wqmd to-mid $scratch/plain.kru -o - > /dev/null" \
  -n "wqmd to-mid -o - (zstd)" "$wqmd to-mid $scratch/zstd.kru -o - > /dev/null" \
  -n "midicsv | csvmidi" "midicsv $tune | csvmidi > /dev/null" \
  -n "wqmd to-mid -o FILE (music codec)" "$wqmd to-mid $scratch/music.kru -o $scratch/out.mid" \
  -n "midicsv | csvmidi > FILE" "midicsv $tune | csvmidi > $scratch/round.mid" > /dev/null
table "$scratch/to-mid.json"
echo

# What a play-free command maps.
for binary in "$wqmd" "$minimal"; do
  printf '%s: %s shared objects\n' "$binary" "$(ldd "$binary" | wc -l)"
done
