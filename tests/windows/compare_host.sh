#!/usr/bin/env bash
# Converts corpus files with the Linux host (wqmd encode, info, to-mid) and
# with the Windows host program under Wine, and compares the playing time
# line and the Standard MIDI File byte for byte.  Skips (77) without the
# Linux host or the corpus.
#
#   compare_host.sh NATIVE_WQMD HOST_PROGRAM.exe WORK_DIR
set -euo pipefail
native=$1 host=$2 work=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
corpus=/usr/share/games/openttd/baseset/openmsx

if [ ! -x "$native" ]; then
  echo "no Linux wqmd at '$native' (configure with -DWQMD_NATIVE_WQMD=PATH): skipped"
  exit 77
fi
files=$(ls "$corpus"/*.mid 2>/dev/null | head -n 3 || true)
if [ -z "$files" ]; then
  echo "no MIDI corpus in $corpus (openttd-openmsx): skipped"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
status=0
for mid in $files; do
  name=$(basename "$mid" .mid)
  "$native" encode "$mid" -o "$work/$name.kru" >/dev/null
  "$native" info "$work/$name.kru" | grep '^duration:' >"$work/$name.linux.txt"
  "$native" to-mid "$work/$name.kru" -o "$work/$name.linux.mid" >/dev/null
  "$here/scripts/wine-run.sh" "$host" "$work/$name.kru" "$work/$name.windows.mid" | tr -d '\r' >"$work/$name.windows.txt"
  if ! cmp "$work/$name.linux.txt" "$work/$name.windows.txt" || ! cmp "$work/$name.linux.mid" "$work/$name.windows.mid"; then
    echo "FAIL $name: the Windows host's output differs from the Linux host's"
    status=1
  else
    echo "$name: $(cat "$work/$name.windows.txt"), $(stat -c %s "$work/$name.windows.mid") bytes of SMF, the same"
  fi
done
exit "$status"
