#!/usr/bin/env bash
# Installs the Debian packages that one use of the tree needs, only those
# that are missing.  Each command of the README installs its own group:
#
#   scripts/deps.sh [GROUP...]        install the groups (default: test)
#   scripts/deps.sh --print GROUP...  list their packages, one a line; installs nothing
#
# Groups:
#   play     the native release build, zstd, FluidSynth and a General MIDI
#            SoundFont, with the openmsx tunes (scripts/play.sh)
#   web      the WebAssembly build and its page (scripts/web.sh)
#   windows  the 32-bit Windows build and Wine to run its tests
#   test     everything scripts/test.sh runs: play, web and windows, the
#            test and benchmark libraries, the sanitizers' and fuzzers'
#            clang, chromium, JACK, the reference tools the tests compare with
#   bench    the second and third corpora of the codec's figures (the .mid files of
#            freedink-data, mma, pianobooster; of simutrans-data and
#            planetblupi-music-midi, the training data's) and xz for its sizes
#
# libjack-jackd2-dev comes with libfluidsynth-dev: on a machine that has
# JACK2 (as after installing Wine) apt cannot resolve libfluidsynth-dev
# without it, and with only libjack-dev's other provider at hand, installing
# wine32 would remove libfluidsynth-dev.
set -euo pipefail

usage() {
  sed -n '2,18s/^# \{0,1\}//p' "$0"
}

group_packages() {
  case "$1" in
    play)
      echo g++ cmake make pkg-config libzstd-dev zstd \
        libjack-jackd2-dev libfluidsynth-dev libsndfile1-dev timgm6mb-soundfont openttd-openmsx
      ;;
    web)
      # zstd is compiled from Debian's source package (dpkg-dev's apt-get
      # source); the page's packages come through npm.
      echo cmake make dpkg-dev emscripten nodejs timgm6mb-soundfont
      command -v npm >/dev/null || echo npm
      ;;
    windows)
      echo g++-mingw-w64-i686-posix cmake make dpkg-dev libjack-jackd2-dev
      ;;
    test)
      group_packages play
      group_packages web
      group_packages windows
      echo git libgtest-dev libgmock-dev libbenchmark-dev libasound2-dev alsa-utils \
        fluidsynth libsndfile1-dev midicsv python3 python3-mido sox \
        clang-14 libclang-rt-14-dev chromium jackd2 curl groff-base
      ;;
    bench)
      echo freedink-data mma pianobooster simutrans-data planetblupi-music-midi xz-utils gzip
      ;;
    *) return 1 ;;
  esac
}

# Packages of the i386 architecture, installed after the native ones.
group_foreign() {
  case "$1" in
    windows|test) echo wine32:i386 wine ;;
  esac
}

print=0
groups=()
for arg in "$@"; do
  case "$arg" in
    --print) print=1 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "deps.sh: unknown option $arg" >&2; usage >&2; exit 2 ;;
    *)
      if ! group_packages "$arg" >/dev/null; then
        echo "deps.sh: no group '$arg' (play, web, windows, test, bench)" >&2
        exit 2
      fi
      groups+=("$arg")
      ;;
  esac
done
((${#groups[@]})) || groups=(test)

packages=()
foreign=()
for g in "${groups[@]}"; do
  read -r -a more <<<"$(group_packages "$g" | tr '\n' ' ')"
  packages+=("${more[@]}")
  read -r -a more <<<"$(group_foreign "$g")"
  foreign+=("${more[@]}")
done
# Each package once, in the order first named.
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk 'NF && !seen[$0]++')
if ((${#foreign[@]})); then
  mapfile -t foreign < <(printf '%s\n' "${foreign[@]}" | awk 'NF && !seen[$0]++')
fi

if ((print)); then
  printf '%s\n' "${packages[@]}" "${foreign[@]}"
  exit 0
fi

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

((${#missing[@]} + ${#missing_foreign[@]})) || exit 0

echo "installing (${groups[*]}): ${missing[*]} ${missing_foreign[*]}"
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
  for p in "${packages[@]}"; do
    if [ "$p" = libfluidsynth-dev ] && ! installed libfluidsynth-dev; then
      "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y -q --no-install-recommends \
        libjack-jackd2-dev libfluidsynth-dev
    fi
  done
fi
