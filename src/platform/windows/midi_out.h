// The MIDI outputs of the Windows back end, which its table of drivers finds
// (midi_driver.h).
#pragma once

#include "platform/core/output_set.h"

namespace wqmd::platform::windows {

// The outputs: the back end's MIDI output part.
core::OutputSet& MidiOuts();

}  // namespace wqmd::platform::windows
