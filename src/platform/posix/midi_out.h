// The MIDI outputs of the POSIX back end, which its table of drivers finds
// (midi_driver.h), with the output choice and options of platform.h.
#pragma once

#include "platform/core/output_set.h"

namespace wqmd::platform::posix {

// The outputs: the back end's MIDI output part.
core::OutputSet& MidiOutputSet();

}  // namespace wqmd::platform::posix
