#!/usr/bin/env bash
# Sets up the machine, builds a release of wqmd in build/release, then plays a
# tune of the openmsx corpus on the embedded synthesizer.  Where there is no
# audio device it renders the tune to a WAV file instead and says so.
#
#   scripts/play.sh [TUNE.mid|TUNE.kru]
set -euo pipefail

# A tune named relative to where the script was called from.
corpus=/usr/share/games/openttd/baseset/openmsx
tune="${1:-$corpus/chuggachugga.mid}"
case "$tune" in
  /*) ;;
  *) tune="$PWD/$tune" ;;
esac
cd "$(dirname "$0")/.."

scripts/deps.sh

# The build's lines go to a log, shown only when the build fails.
mkdir -p build
log=build/play-build.log
echo "Building wqmd (build/release; log in $log)..."
if ! { cmake --preset release && cmake --build --preset release -j "$(nproc)" --target wqmd_cli; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "play.sh: the build failed (log in $log)" >&2
  exit 1
fi
wqmd=build/release/tools/wqmd

if [ ! -f "$tune" ]; then
  echo "play.sh: no tune at $tune" >&2
  exit 1
fi

render() {
  local wav
  wav="build/release/$(basename "${tune%.*}").wav"
  "$wqmd" render "$tune" -o "$wav"
  echo "No audio output here ($1): rendered $(basename "$tune") to $wav instead."
  echo "Listen to it with any audio player, for example: play $wav"
}

# The mapper stands for the embedded synthesizer exactly when a SoundFont
# and an audio device are there.
choice=$(env -u WQMD_MIDI_OUT -u ALSA_OUTPUT_PORTS "$wqmd" devices | sed -n 's/^mapper: //p')
case "$choice" in
  synth\ *)
    echo "Playing $(basename "$tune") on the embedded synthesizer (Ctrl-C stops)."
    status=0
    WQMD_MIDI_OUT=synth "$wqmd" play "$tune" || status=$?
    # 130: stopped with Ctrl-C.  1: the audio output would not start after all.
    if [ "$status" = 1 ]; then render "the synthesizer's audio output did not start"; exit 0; fi
    exit "$status"
    ;;
  *)
    render "mapper: $choice"
    ;;
esac
