#!/bin/sh
# The sizes of a corpus of .mid files: the SMFs, gzip -9 and xz -9 of each
# whole file, and the Kru streams with zstd frames only and with the music
# method (codec_study --methods), totalled.
#
#   bench/decoder/sizes.sh BUILD_DIR [CORPUS_DIR]
#
# CORPUS_DIR defaults to the openmsx tunes (Debian's openttd-openmsx).
set -eu
build=$1
dir=${2:-/usr/share/games/openttd/baseset/openmsx}
smf=0 gz=0 xz=0
for f in "$dir"/*.mid "$dir"/*.MID; do
  [ -f "$f" ] || continue
  smf=$((smf + $(wc -c < "$f")))
  gz=$((gz + $(gzip -9c < "$f" | wc -c)))
  xz=$((xz + $(xz -9c < "$f" | wc -c)))
done
echo "SMF $smf bytes, gzip -9 $gz, xz -9 $xz"
WQMD_BENCH_CORPUS=$dir "$build/bench/decoder/codec_study" --methods | tail -1
