#!/bin/sh
# Remakes the music method's training data (src/lossless/music_training.inc)
# from the third corpus: the .mid files of Debian's simutrans-data and
# planetblupi-music-midi (scripts/deps.sh installs them in its bench group),
# which the codec's figures are not measured on.  Every eighth file by name
# gives the first sub-blocks (up to 500 bytes) of its first two blocks; the
# other files, the held-out part, are copied to HELD_OUT_DIR when given,
# for sizes.sh.
#
#   bench/decoder/music_training.sh BUILD_DIR [HELD_OUT_DIR]
set -eu
build=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$(dirname "$0")/second_corpus.sh" "$dir" simutrans-data planetblupi-music-midi >/dev/null
WQMD_BENCH_CORPUS=$dir "$build/bench/decoder/music_training" --every 8 --from 0 --bytes 500 --blocks 2 \
  > "$(dirname "$0")/../../src/lossless/music_training.inc"
if [ $# -gt 1 ]; then
  mkdir -p "$2"
  ls "$dir" | sort | awk 'NR % 8 != 1' | while read -r f; do cp "$dir/$f" "$2/"; done
fi
