// winmm's MIDI outputs as a driver of the Windows back end's table
// (platform/core/midi_driver.h): one output per device of the system, and
// the system's own MIDI mapper.  Every handle opens its device anew, as
// winmm does, and the system answers for every device id.
#pragma once

#include "platform/core/midi_driver.h"

namespace wqmd::platform::windows {

extern const MidiDriverOps kWinmmDriverOps;

}  // namespace wqmd::platform::windows
