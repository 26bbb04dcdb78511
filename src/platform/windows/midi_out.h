// The MIDI outputs of the Windows back end: winmm's outputs behind the
// engine's small handles.
#pragma once

#include "platform/core/midi_out_service.h"

namespace wqmd::platform::windows {

// The outputs: the back end's MIDI output part.
core::MidiOutService& MidiOuts();

}  // namespace wqmd::platform::windows
