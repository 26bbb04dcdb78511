// The MIDI drivers of the POSIX system back end, entries of one table
// (platform/core/midi_driver.h): the embedded synthesizer, the ALSA
// sequencer, JACK, the recording sink, none.  Each loads its library when
// one of its outputs opens.  The choice they are asked for is the host's,
// else WQMD_MIDI_OUT's.
#pragma once

#include <string>

#include "platform/core/midi_driver.h"

namespace wqmd::platform::posix {

// Every driver, in the order of device ids and of the automatic choice.
const MidiDriverTable& MidiDrivers();

// The choice in effect: the host's, else WQMD_MIDI_OUT's.
MapperChoice ReadMapperChoice();
// Parses words as the table takes them.
OutputChoice ParseChoice(const std::string& words);

// The outputs the drivers see now, and the one the mapper stands for, for
// the choice in effect.
MidiOutputs DiscoverMidiOutputs();
int ChooseMapperOutput(const MidiOutputs& outputs, std::string* why);

}  // namespace wqmd::platform::posix
