#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the plain build, then
# AddressSanitizer with UndefinedBehaviorSanitizer, then the threaded tests
# under ThreadSanitizer, and last the fuzz targets for 30 seconds each on
# their seeds.  First it checks that every source still compiles for 32-bit
# Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

scripts/check-windows.sh

jobs=$(nproc)
for preset in dev asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 600
done

echo "=== fuzz ==="
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
# As many targets at once as there are cores; any finding fails the run.
printf '%s\n' stream_input stream_info codec play | WQMD_FUZZ_NO_BUILD=1 xargs -P "$jobs" -n 1 sh -c \
  'fuzz/run.sh "$1" 30 >"build/fuzz/$1.log" 2>&1 || { tail -n 40 "build/fuzz/$1.log"; exit 1; }' sh
