// The MIDI outputs of the simulation: scripted devices whose every call is
// journaled, and the host's choice of output in words, which the simulated
// mapper takes without playing anything.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace wqmd::platform::sim {

uint32_t MidiOutGetNumDevs();
uint32_t MidiOutGetDevCaps(uint32_t deviceId, MidiOutCaps* caps);
uint32_t MidiOutOpen(MidiOutHandle* handle, uint32_t deviceId);
uint32_t MidiOutShortMsg(MidiOutHandle handle, uint32_t message);
uint32_t MidiOutReset(MidiOutHandle handle);
uint32_t MidiOutClose(MidiOutHandle handle);
// Volumes belong to device ids (the mapper included), which is how the
// engine addresses them.
uint32_t MidiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value);
uint32_t MidiOutSetVolume(uint32_t deviceOrHandle, uint32_t value);
// The volume of a device id as the simulation holds it.
uint32_t VolumeValue(uint32_t deviceId);

uint32_t SelectMapperOutput(const char* choice);
uint32_t SetOutputOption(const char* key, const char* value);
uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason);
void DescribeMapperOutput(std::string* name, std::string* reason);
std::string ListOutputs();

// The scripted devices: count, the mapper's support flags and each device's
// (the mapper's when deviceSupport is null).
void SetDevices(uint32_t count, uint32_t mapperSupport, const uint32_t* deviceSupport);
// Non-zero: every capability query of that id fails until set to 0.
void SetCapsFailure(uint32_t deviceId, uint32_t fails);
void SetVolumeValue(uint32_t deviceId, uint32_t value);
uint32_t OpenOutputs();

}  // namespace wqmd::platform::sim
