// The MIDI drivers of the Windows system back end, entries of one table
// (platform/core/midi_driver.h): winmm's outputs.  The mapper is the
// system's own, which a host's choice of a device by its name stands in for.
#pragma once

#include "platform/core/midi_driver.h"

namespace wqmd::platform::windows {

// Every driver, in the order of device ids.
const MidiDriverTable& MidiDrivers();

}  // namespace wqmd::platform::windows
