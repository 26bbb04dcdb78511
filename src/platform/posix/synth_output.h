// The embedded synthesizer driver of the POSIX back end: a FluidSynth
// synthesizer with a General MIDI SoundFont, playing through FluidSynth's
// own audio driver (WQMD_AUDIO_DRIVER names one: alsa, pulseaudio, jack,
// sdl2...; by default the sound server's, else ALSA's).  FluidSynth's file
// driver is refused: it writes ./fluidsynth.wav over whatever is there.
// FluidSynth itself and the SoundFont are loaded when the output is opened,
// not when it is discovered, so that discovery stays cheap and silent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/posix/midi_driver.h"

namespace wqmd::platform::posix {

// The SoundFont to play with: $WQMD_SOUNDFONT when set (and only that one),
// else /usr/share/sounds/sf2/default-GM.sf2, else the first .sf2 by name
// under /usr/share/sounds/sf2.  Empty when there is none; why then says
// what was looked for, otherwise where the file came from.
std::string FindSoundFont(std::string* why);

// Whether sound can be played here: a PipeWire or PulseAudio server socket,
// or an ALSA playback device.  what names the one found, or what is missing.
bool AudioDevicePresent(std::string* what);

std::unique_ptr<MidiOutput> MakeSynthOutput(std::string soundFont);

// A closed synthesizer rings out for two seconds before it is deleted (the
// next open takes it up again instead).  A host that is about to exit after
// a play waits here, at most maxMs, for its last notes to fade.
void SynthWaitForTails(uint32_t maxMs = 0xFFFFFFFFu);

// Why the latest Open of the synthesizer failed, for hosts that explain it.
std::string SynthOutputLastError();

inline constexpr char kSynthDriverName[] = "synth";
inline constexpr char kFileAudioDriver[] = "file";

extern const MidiDriverOps kSynthDriverOps;

}  // namespace wqmd::platform::posix
