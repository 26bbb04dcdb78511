#!/usr/bin/env bash
# Compiles every source of the Windows build (the engine, the winmm back end
# and the codec) for 32-bit Windows with MinGW-w64, warnings as errors, to
# keep that build honest on a machine that cannot link or run it.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=i686-w64-mingw32-g++-posix
if ! command -v "$cxx" >/dev/null; then
  echo "check-windows: $cxx is not installed (g++-mingw-w64-i686-posix)" >&2
  exit 1
fi

status=0
for source in $(find src -name '*.cpp' -not -path 'src/*/posix/*' | sort); do
  # zstd's header is the same on every system; the rest comes from MinGW.
  if ! "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -Iinclude -Isrc -idirafter /usr/include \
      -DWQMD_BUILDING -fsyntax-only "$source"; then
    status=1
  fi
done
if [ "$status" = 0 ]; then echo "check-windows: every source compiles for 32-bit Windows"; fi
exit "$status"
