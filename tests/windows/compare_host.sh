#!/usr/bin/env bash
# Converts corpus files with the Linux host (wqmd encode, info, to-mid), with
# the Windows host program and with wqmd.exe under Wine, and compares what
# they print and the Standard MIDI Files byte for byte.  Skips (77) without
# the Linux host or the corpus.
#
#   compare_host.sh NATIVE_WQMD HOST_PROGRAM.exe WQMD.exe WORK_DIR
set -euo pipefail
native=$1 host=$2 wqmd_exe=$3 work=$4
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
  w="$work/$name"
  "$native" encode "$mid" -o "$w.kru" >/dev/null
  "$native" info "$w.kru" >"$w.linux-info.txt"
  grep '^duration:' "$w.linux-info.txt" >"$w.linux.txt"
  "$native" to-mid "$w.kru" -o "$w.linux.mid" >/dev/null
  "$here/scripts/wine-run.sh" "$host" "$w.kru" "$w.windows.mid" | tr -d '\r' >"$w.windows.txt"
  "$here/scripts/wine-run.sh" "$wqmd_exe" encode "$mid" -o "$w.exe.kru" >/dev/null
  "$here/scripts/wine-run.sh" "$wqmd_exe" info "$w.kru" | tr -d '\r' >"$w.exe-info.txt"
  "$here/scripts/wine-run.sh" "$wqmd_exe" to-mid "$w.kru" -o "$w.exe.mid" >/dev/null
  if ! cmp "$w.linux.txt" "$w.windows.txt" || ! cmp "$w.linux.mid" "$w.windows.mid" ||
     ! cmp "$w.kru" "$w.exe.kru" || ! cmp "$w.linux-info.txt" "$w.exe-info.txt" || ! cmp "$w.linux.mid" "$w.exe.mid"; then
    echo "FAIL $name: the Windows hosts' output differs from the Linux host's"
    status=1
  else
    echo "$name: $(cat "$work/$name.windows.txt"), $(stat -c %s "$work/$name.windows.mid") bytes of SMF; wqmd.exe encode, info and to-mid the same"
  fi
done
exit "$status"
