// The MIDI outputs of the POSIX back end, which its table of drivers finds
// (midi_driver.h), and the output choice and options of platform.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/output_set.h"
#include "platform/platform.h"

namespace wqmd::platform::posix {

// The outputs, behind the MIDI output services (core/output_backend.h).
core::OutputSet& MidiOutputSet();

uint32_t SelectMapperOutput(const char* choice);
uint32_t SetOutputOption(const char* key, const char* value);
uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason);
void DescribeMapperOutput(std::string* name, std::string* reason);
std::string ListOutputs();
void WaitOutputTail(uint32_t maxMs);

}  // namespace wqmd::platform::posix
