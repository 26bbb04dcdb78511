// The POSIX system back end: MIDI outputs (midi_out), the timer thread
// (timer), memory from the C heap and profile strings from an INI file.
#include <string>

#include "platform/backend.h"
#include "platform/core/immortal.h"
#include "platform/core/memory.h"
#include "platform/core/output_backend.h"
#include "platform/posix/clock.h"
#include "platform/posix/ini_profile.h"
#include "platform/posix/midi_out.h"
#include "platform/posix/timer.h"

namespace wqmd::platform::posix {
namespace {

class PosixBackend final : public core::OutputBackend {
 public:
  uint32_t TimeGetDevCaps(TimeCaps* caps) override { return TimerGetDevCaps(caps); }
  uint32_t TimeBeginPeriod(uint32_t period) override { return TimerBeginPeriod(period); }
  uint32_t TimeEndPeriod(uint32_t period) override { return TimerEndPeriod(period); }
  uint32_t TimeSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user,
                        uint32_t mode) override {
    return TimerSetEvent(delay, resolution, callback, user, mode);
  }
  uint32_t TimeKillEvent(uint32_t timerId) override { return TimerKillEvent(timerId); }
  uint32_t TimeGetTime() override { return MillisecondsOf(MonotonicNs()); }

  void* GlobalAllocFixed(uint32_t size) override { return core::HeapAllocate(size); }
  void GlobalFreeFixed(void* block) override { core::HeapFree(block); }

  uint32_t SelectMapperOutput(const char* choice) override { return posix::SelectMapperOutput(choice); }
  uint32_t SetOutputOption(const char* key, const char* value) override {
    return posix::SetOutputOption(key, value);
  }
  uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason) override {
    return posix::GetOutputOption(key, value, reason);
  }
  void DescribeMapperOutput(std::string* name, std::string* reason) override {
    posix::DescribeMapperOutput(name, reason);
  }
  std::string ListOutputs() override { return posix::ListOutputs(); }
  void WaitOutputTail(uint32_t maxMs) override { posix::WaitOutputTail(maxMs); }

  uint32_t GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                            uint32_t size) override {
    std::string value;
    if (ReadProfileValue(ProfilePath(), section, key, &value)) return CopyProfileValue(value.c_str(), buffer, size);
    return CopyProfileValue(def, buffer, size);
  }

 private:
  core::OutputSet& Outputs() override { return MidiOutputSet(); }
};

}  // namespace
}  // namespace wqmd::platform::posix

namespace wqmd::platform {

Backend& SystemBackend() {
  return Immortal<posix::PosixBackend>();
}

}  // namespace wqmd::platform
