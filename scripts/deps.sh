#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks and
# the player need, only those that are missing.
set -euo pipefail

packages=(
  g++ cmake make pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libzstd-dev zstd
  libasound2-dev alsa-utils
  libfluidsynth-dev fluidsynth timgm6mb-soundfont
  openttd-openmsx midicsv python3 python3-mido sox
  g++-mingw-w64-i686-posix dpkg-dev
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
