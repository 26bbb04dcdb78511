#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of the build's own
# (WINEPREFIX, default build/wine in this tree), quietly, and answers with
# the program's exit status.  The first run makes the prefix.
set -euo pipefail
if [ $# -lt 1 ] || [ "$1" = --help ]; then
  echo "usage: $0 PROGRAM.exe [ARGUMENTS...]" >&2
  [ "${1-}" = --help ] && exit 0
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine to install, no sound drivers (Wine has no MIDI
# output here anyway; they only print ALSA's complaints).
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winealsa.drv,winepulse.drv,wineoss.drv=d}
# wine32 alone serves a 32-bit prefix.
export WINEARCH=${WINEARCH:-win32}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot -i >/dev/null 2>&1; wineserver -w; fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
