#!/usr/bin/env bash
# Sets up the machine, builds and runs every test: the plain build, then
# AddressSanitizer with UndefinedBehaviorSanitizer, then the threaded tests
# under ThreadSanitizer, then a build without FluidSynth and ALSA, then the
# web module in Node and the page in chromium, then the 32-bit Windows build
# (MinGW-w64) with its tests under Wine, and last the fuzz targets for 30
# seconds each on their seeds.  Every run goes ahead whatever the one before
# it gave; the last lines are one summary of them all (passed, failed,
# skipped with the reason), and the exit status is 1 when anything failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

mkdir -p build
results=build/test-results.tsv
: >"$results"

# A step that is not a ctest run: its name and whether it passed.
step() {
  local name=$1
  shift
  echo "=== $name ==="
  if "$@"; then
    printf '%s\tok\t\n' "$name" >>"$results"
  else
    printf '%s\tfailed (status %s)\t\n' "$name" "$?" >>"$results"
  fi
}

jobs=$(nproc)
run_preset() {
  local preset=$1 junit="$PWD/build/test-results-$1.xml"
  shift
  echo "=== $preset ==="
  rm -f "$junit"
  if ! cmake --preset "$preset" "$@" >/dev/null || ! cmake --build --preset "$preset" -j "$jobs"; then
    printf '%s\tbuild failed\t\n' "$preset" >>"$results"
    return
  fi
  local status=0
  # The Windows presets bring their own, shorter timeout: Wine's exit can
  # hang after a program has passed, so a test that fails there runs once
  # more (a real failure fails twice).
  local timeout=(--timeout 600)
  case "$preset" in windows*) timeout=(--repeat until-pass:2) ;; esac
  ctest --preset "$preset" -j "$jobs" "${timeout[@]}" --output-junit "$junit" || status=$?
  if [ "$status" = 0 ]; then
    printf '%s\tok\t%s\n' "$preset" "$junit" >>"$results"
  else
    printf '%s\tctest exited %s\t%s\n' "$preset" "$status" "$junit" >>"$results"
  fi
}
for preset in dev asan tsan; do run_preset "$preset"; done

# The build without the optional FluidSynth, ALSA and JACK: pkg-config sees
# only zstd's file, so those outputs are left out as on a machine without
# them.
minimal_pc=build/minimal-pc
rm -rf "$minimal_pc" && mkdir -p "$minimal_pc"
ln -s "$(pkg-config --variable=pcfiledir libzstd)/libzstd.pc" "$minimal_pc/"
run_preset minimal
step minimal-lacks-both bash -c '! grep -qE "^(ALSA|FLUIDSYNTH|JACK)_FOUND:INTERNAL=1" build/minimal/CMakeCache.txt'

# The web module and page, compared with the native host of the dev build.
run_preset web -DWQMD_BUILD_TESTS=ON -DWQMD_NATIVE_WQMD="$PWD/build/dev/tools/wqmd"

# Installing Wine can take FluidSynth's development files away (through
# libjack-dev); the native builds must still have found them.
fluidsynth_found() {
  local preset
  for preset in dev asan tsan; do
    grep -q '^FLUIDSYNTH_FOUND:INTERNAL=1$' "build/$preset/CMakeCache.txt" || return
  done
}
step native-fluidsynth fluidsynth_found

# The dev build's wqmd is what the Windows host program is compared with.
run_preset windows
run_preset windows-release

# The fuzz targets, as many at once as there are cores; a finding fails.
fuzz_targets() {
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs" || return
  ls fuzz/corpus | WQMD_FUZZ_NO_BUILD=1 xargs -P "$jobs" -n 1 sh -c \
    'fuzz/run.sh "$1" 30 >"build/fuzz/$1.log" 2>&1 || { tail -n 40 "build/fuzz/$1.log"; exit 1; }' sh
}
step fuzz fuzz_targets

scripts/test_summary.py "$results"
