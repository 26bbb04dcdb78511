#!/bin/sh
# Gathers the .mid files of Debian packages other than the openmsx tunes
# into one folder, each under a name of its own (the package's path with
# "/" as "_"), for WQMD_BENCH_CORPUS and sizes.sh.
#
#   bench/decoder/second_corpus.sh DIR [PACKAGE...]
#
# The packages default to freedink-data, mma and pianobooster
# (scripts/deps.sh installs them in its bench group).
set -eu
out=$1
shift
[ $# -gt 0 ] || set -- freedink-data mma pianobooster
mkdir -p "$out"
dpkg -L "$@" | grep -i '\.mid$' | while read -r f; do
  [ -f "$f" ] && cp "$f" "$out/$(echo "${f#/}" | tr / _)"
done
ls "$out" | wc -l
