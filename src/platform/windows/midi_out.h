// The MIDI output services of the Windows back end, one function per service
// of platform.h, over winmm's outputs.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace wqmd::platform::windows {

uint32_t MidiOutGetNumDevs();
uint32_t MidiOutGetDevCaps(uint32_t deviceId, MidiOutCaps* caps);
uint32_t MidiOutOpen(MidiOutHandle* handle, uint32_t deviceId);
uint32_t MidiOutShortMsg(MidiOutHandle handle, uint32_t message);
uint32_t MidiOutReset(MidiOutHandle handle);
uint32_t MidiOutClose(MidiOutHandle handle);
// The volume services take a device id where a handle is expected.
uint32_t MidiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value);
uint32_t MidiOutSetVolume(uint32_t deviceOrHandle, uint32_t value);

}  // namespace wqmd::platform::windows
