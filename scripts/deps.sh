#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks,
# the player and the web page need, only those that are missing.  libjack-jackd2-dev comes
# with libfluidsynth-dev: on a machine that has JACK2 (as after installing
# Wine) apt cannot resolve libfluidsynth-dev without it; its headers also
# build the JACK output.  jackd2 is the server and receiver of its tests.
set -euo pipefail

packages=(
  g++ cmake make pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libzstd-dev zstd
  libasound2-dev alsa-utils
  libjack-jackd2-dev libfluidsynth-dev fluidsynth timgm6mb-soundfont
  openttd-openmsx midicsv python3 python3-mido sox jackd2
  g++-mingw-w64-i686-posix dpkg-dev
  clang-14 libclang-rt-14-dev
  emscripten nodejs chromium
)
# The web page's packages come through npm; a Node.js that brings its own
# npm needs no other.
command -v npm >/dev/null || packages+=(npm)
# Before wine32: with only libjack-dev's other provider at hand, installing
# wine32 would remove libfluidsynth-dev.
foreign=(wine32:i386 wine)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_foreign=()
for p in "${foreign[@]}"; do
  installed "$p" || missing_foreign+=("$p")
done

if ((${#missing[@]} + ${#missing_foreign[@]})); then
  echo "installing: ${missing[*]} ${missing_foreign[*]}"
  sudo_cmd=()
  if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  # Another apt or dpkg at work (an unattended upgrade, say) holds the lock
  # for a while: wait for it rather than fail.
  apt_opts=(-o DPkg::Lock::Timeout=600)
  # 32-bit Wine needs the i386 packages in the lists that update fetches.
  if ((${#missing_foreign[@]})) && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update -q
  if ((${#missing[@]})); then
    "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -q --no-install-recommends "${missing[@]}"
  fi
  if ((${#missing_foreign[@]})); then
    "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -q --no-install-recommends "${missing_foreign[@]}"
    # Should apt still have taken it away, it comes back (with JACK2's files).
    if ! installed libfluidsynth-dev; then
      "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -q --no-install-recommends \
        libjack-jackd2-dev libfluidsynth-dev
    fi
  fi
fi
