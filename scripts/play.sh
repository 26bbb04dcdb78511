#!/usr/bin/env bash
# Sets up the machine for playing (scripts/deps.sh play), builds the
# command-line host in build/play, then plays a tune of the openmsx corpus
# on the embedded synthesizer.  Where there is no audio device it renders
# the tune to a WAV file instead and says so.
set -euo pipefail

usage() {
  cat <<'TEXT'
Usage: scripts/play.sh [TUNE.mid|TUNE.kru]

Installs what playing needs (the native build, zstd, FluidSynth and a
General MIDI SoundFont), builds wqmd into build/play, and plays TUNE
(default: chuggachugga.mid of the openmsx tunes) on the embedded
synthesizer; Ctrl-C stops.  On a machine without an audio device it
renders the tune to build/play/TUNE.wav instead and says where it is.
TEXT
}

corpus=/usr/share/games/openttd/baseset/openmsx
tune=
while (($#)); do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --) shift; break ;;
    -*) echo "play.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *)
      [ -z "$tune" ] || { echo "play.sh: one tune at a time" >&2; usage >&2; exit 2; }
      tune=$1
      shift
      ;;
  esac
done
if (($#)); then
  [ -z "$tune" ] && [ $# = 1 ] || { echo "play.sh: one tune at a time" >&2; exit 2; }
  tune=$1
fi

# Paths are shown to the user relative to where the script was called from.
here=$PWD
shown() {
  realpath --relative-to="$here" "$1" 2>/dev/null || echo "$1"
}

if [ -n "$tune" ]; then
  case "$tune" in
    /*) ;;
    *) tune="$here/$tune" ;;
  esac
  # Checked before anything is installed or built.
  if [ ! -f "$tune" ]; then
    echo "play.sh: no tune at $(shown "$tune")" >&2
    exit 1
  fi
fi

cd "$(dirname "$0")/.."
scripts/deps.sh play
# The default tune comes with openttd-openmsx, which the play group installs.
tune="${tune:-$corpus/chuggachugga.mid}"

# The build's lines go to a log, shown only when the build fails.
mkdir -p build
log=build/play-build.log
echo "Building wqmd (build/play; log in $(shown "$PWD/$log"))..."
if ! { cmake --preset play && cmake --build --preset play -j "$(nproc)" --target wqmd_cli; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "play.sh: the build failed (log in $(shown "$PWD/$log"))" >&2
  exit 1
fi
wqmd=$PWD/build/play/tools/wqmd

render() {
  local wav
  wav="$PWD/build/play/$(basename "${tune%.*}").wav"
  "$wqmd" render "$tune" -o "$wav" -f
  echo "No audio output here ($1): rendered $(basename "$tune") to $(shown "$wav") instead."
  echo "Listen to it with any audio player, for example: play $(shown "$wav")"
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
