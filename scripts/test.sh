#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the plain build, then
# AddressSanitizer with UndefinedBehaviorSanitizer, then the threaded tests
# under ThreadSanitizer.  First it checks that every source still compiles
# for 32-bit Windows.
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
