// The output choice of outputs whose mapper is the system's own: any output
// chosen by the name of its capabilities.
#include "platform/core/midi_out_service.h"

#include <cstring>
#include <string>

#include "platform/backend.h"

namespace wqmd::platform::core {
namespace {

// Matches the host's words against the capability names of the devices and keeps the matching id
// in mapperDevice_, which MapperDevice later puts in place of the mapper's id. Description and
// listing read the same names through NumDevs and DevCaps, which the derived class supplies. What
// is kept is a number, so a name is not matched again if the devices change.
std::string CapsName(const MidiOutCaps& caps) { return std::string(caps.name, strnlen(caps.name, sizeof caps.name)); }

}  // namespace

uint32_t MidiOutService::SelectMapperOutput(const char* choice) {
  if (choice == nullptr || *choice == '\0') {
    mapperDevice_.store(kMidiMapper, std::memory_order_relaxed);
    return kMmSysErrNoError;
  }
  const uint32_t count = NumDevs();
  // The first match wins: of two devices with one name, only the lower id can be chosen. Without a
  // match the earlier choice stays.
  for (uint32_t id = 0; id < count; ++id) {
    MidiOutCaps caps{};
    if (DevCaps(id, &caps) == kMmSysErrNoError && CapsName(caps) == choice) {
      mapperDevice_.store(id, std::memory_order_relaxed);
      return kMmSysErrNoError;
    }
  }
  return kMmSysErrInvalParam;
}

uint32_t MidiOutService::SetOutputOption(const char*, const char*) { return kMmSysErrInvalParam; }

uint32_t MidiOutService::GetOutputOption(const char*, std::string*, std::string*) { return kMmSysErrInvalParam; }

void MidiOutService::DescribeMapperOutput(std::string* name, std::string* reason) {
  MidiOutCaps caps{};
  const uint32_t device = MapperDevice(kMidiMapper);
  const bool present = NumDevs() != 0 && DevCaps(device, &caps) == kMmSysErrNoError;
  *name = present ? CapsName(caps) : "";
  if (device != kMidiMapper) {
    *reason = present ? "the host chose " + *name : "the output the host chose is not there";
  } else {
    *reason = present ? "the system's MIDI mapper" : "the system has no MIDI output";
  }
}

std::string MidiOutService::ListOutputs() {
  std::string text;
  const uint32_t count = NumDevs();
  for (uint32_t id = 0; id < count; ++id) {
    MidiOutCaps caps{};
    // A skipped device leaves a gap: if 1 fails, the lines carry ids 0 and 2.
    if (DevCaps(id, &caps) != kMmSysErrNoError) continue;
    text += OutputListLine(id, CapsName(caps), caps, false);
  }
  return text;
}

void MidiOutService::WaitOutputTail(uint32_t) {}

}  // namespace wqmd::platform::core
