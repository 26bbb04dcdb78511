// The POSIX system back end: MIDI outputs (midi_out), the timer thread
// (timer), memory from the C heap and profile strings from an INI file.
#include <string>

#include "platform/backend.h"
#include "platform/core/immortal.h"
#include "platform/posix/ini_profile.h"
#include "platform/posix/midi_out.h"
#include "platform/posix/timer.h"

namespace wqmd::platform::posix {
namespace {

class PosixBackend final : public Backend {
 public:
  PosixBackend() : Backend(MidiOutputSet(), Timers()) {}

  uint32_t GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                            uint32_t size) override {
    std::string value;
    if (ReadProfileValue(ProfilePath(), section, key, &value)) return CopyProfileValue(value.c_str(), buffer, size);
    return CopyProfileValue(def, buffer, size);
  }
};

}  // namespace
}  // namespace wqmd::platform::posix

namespace wqmd::platform {

Backend& SystemBackend() {
  return Immortal<posix::PosixBackend>();
}

}  // namespace wqmd::platform
