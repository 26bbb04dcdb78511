// The timed MIDI event shared by the decoder, the player's ring, the Raw
// decoder's output and the direct device interface.
#pragma once

#include "wqmd.h"

namespace wqmd {

// delay: ms since the previous event; counts: 1 when the delay belongs to the
// music; message: status in bits 0-7, data bytes in bits 8-15 and 16-23.
using MidiEvent = WqMDMidiEvent;
static_assert(sizeof(MidiEvent) == 12);

using VolumeLevels = WqMDVolumeLevels;

}  // namespace wqmd
