// The MIDI outputs of the simulation: scripted devices whose every call is
// journaled, and the host's choice of output in words, which the simulated
// mapper takes without playing anything.
#pragma once

#include <cstdint>

#include "platform/core/midi_out_service.h"

namespace wqmd::platform::sim {

// The scripted devices: the simulation's MIDI output part.
core::MidiOutService& MidiOuts();

// The volume of a device id as the simulation holds it.
uint32_t VolumeValue(uint32_t deviceId);

// The scripted devices: count, the mapper's support flags and each device's
// (the mapper's when deviceSupport is null).
void SetDevices(uint32_t count, uint32_t mapperSupport, const uint32_t* deviceSupport);
// Non-zero: every capability query of that id fails until set to 0.
void SetCapsFailure(uint32_t deviceId, uint32_t fails);
void SetVolumeValue(uint32_t deviceId, uint32_t value);
uint32_t OpenOutputs();

}  // namespace wqmd::platform::sim
