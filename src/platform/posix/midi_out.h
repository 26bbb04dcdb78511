// The MIDI output services of the POSIX back end, one function per service
// of platform.h, over the outputs that the table of drivers finds (midi_driver.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace wqmd::platform::posix {

uint32_t MidiOutGetNumDevs();
uint32_t MidiOutGetDevCaps(uint32_t deviceId, MidiOutCaps* caps);
uint32_t MidiOutOpen(MidiOutHandle* handle, uint32_t deviceId);
uint32_t MidiOutShortMsg(MidiOutHandle handle, uint32_t message);
uint32_t MidiOutReset(MidiOutHandle handle);
uint32_t MidiOutClose(MidiOutHandle handle);
uint32_t MidiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value);
uint32_t MidiOutSetVolume(uint32_t deviceOrHandle, uint32_t value);

uint32_t SelectMapperOutput(const char* choice);
uint32_t SetOutputOption(const char* key, const char* value);
uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason);
void DescribeMapperOutput(std::string* name, std::string* reason);
std::string ListOutputs();
void WaitOutputTail(uint32_t maxMs);

}  // namespace wqmd::platform::posix
