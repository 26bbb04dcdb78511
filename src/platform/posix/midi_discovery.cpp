// The MIDI outputs the POSIX back end offers.  WQMD_MIDI_OUT=record offers
// the recording sink; otherwise there is no output for now.
#include <cstdlib>
#include <cstring>

#include "platform/posix/midi_driver.h"
#include "platform/posix/recording_output.h"

namespace wqmd::platform::posix {

std::vector<std::unique_ptr<MidiDriver>> DiscoverMidiDrivers() {
  std::vector<std::unique_ptr<MidiDriver>> drivers;
  const char* choice = std::getenv("WQMD_MIDI_OUT");
  if (choice != nullptr && std::strcmp(choice, "record") == 0) drivers.push_back(MakeRecordingOutput());
  return drivers;
}

int ChooseMapperDriver(const std::vector<std::unique_ptr<MidiDriver>>& drivers, std::string* why) {
  if (drivers.empty()) {
    if (why != nullptr) *why = "no MIDI output is available";
    return -1;
  }
  if (why != nullptr) *why = "playing on " + drivers.front()->Name() + ", the first output found";
  return 0;
}

}  // namespace wqmd::platform::posix
