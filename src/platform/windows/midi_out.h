// The MIDI outputs of the Windows back end, which its table of drivers finds
// (midi_driver.h).
#pragma once

#include "platform/core/output_set.h"

namespace wqmd::platform::windows {

// The outputs, behind the MIDI output services (core/output_backend.h).
core::OutputSet& MidiOutputSet();

}  // namespace wqmd::platform::windows
