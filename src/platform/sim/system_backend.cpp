// The simulated back end: every platform service answered by the simulation
// (midi_out, timer, memory, profile), which puts itself back to its defaults
// whenever it is selected.
#include "platform/backend.h"
#include "platform/core/immortal.h"
#include "platform/sim/memory.h"
#include "platform/sim/midi_out.h"
#include "platform/sim/profile.h"
#include "platform/sim/state.h"
#include "platform/sim/timer.h"

namespace wqmd::platform {
namespace {

class SimBackend final : public Backend {
 public:
  uint32_t MidiOutGetNumDevs() override { return sim::MidiOutGetNumDevs(); }
  uint32_t MidiOutGetDevCaps(uint32_t deviceId, MidiOutCaps* caps) override {
    return sim::MidiOutGetDevCaps(deviceId, caps);
  }
  uint32_t MidiOutOpen(MidiOutHandle* handle, uint32_t deviceId) override { return sim::MidiOutOpen(handle, deviceId); }
  uint32_t MidiOutShortMsg(MidiOutHandle handle, uint32_t message) override {
    return sim::MidiOutShortMsg(handle, message);
  }
  uint32_t MidiOutReset(MidiOutHandle handle) override { return sim::MidiOutReset(handle); }
  uint32_t MidiOutClose(MidiOutHandle handle) override { return sim::MidiOutClose(handle); }
  uint32_t MidiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value) override {
    return sim::MidiOutGetVolume(deviceOrHandle, value);
  }
  uint32_t MidiOutSetVolume(uint32_t deviceOrHandle, uint32_t value) override {
    return sim::MidiOutSetVolume(deviceOrHandle, value);
  }

  uint32_t TimeGetDevCaps(TimeCaps* caps) override { return sim::TimerGetDevCaps(caps); }
  uint32_t TimeBeginPeriod(uint32_t period) override { return sim::TimerBeginPeriod(period); }
  uint32_t TimeEndPeriod(uint32_t period) override { return sim::TimerEndPeriod(period); }
  uint32_t TimeSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user,
                        uint32_t mode) override {
    return sim::TimerSetEvent(delay, resolution, callback, user, mode);
  }
  uint32_t TimeKillEvent(uint32_t timerId) override { return sim::TimerKillEvent(timerId); }
  uint32_t TimeGetTime() override { return sim::TimerGetTime(); }

  void* GlobalAllocFixed(uint32_t size) override { return sim::GlobalAllocFixed(size); }
  void GlobalFreeFixed(void* block) override { sim::GlobalFreeFixed(block); }

  uint32_t GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                            uint32_t size) override {
    return sim::GetProfileString(section, key, def, buffer, size);
  }

  uint32_t SelectMapperOutput(const char* choice) override { return sim::SelectMapperOutput(choice); }
  uint32_t SetOutputOption(const char* key, const char* value) override { return sim::SetOutputOption(key, value); }
  uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason) override {
    return sim::GetOutputOption(key, value, reason);
  }
  void DescribeMapperOutput(std::string* name, std::string* reason) override {
    sim::DescribeMapperOutput(name, reason);
  }
  std::string ListOutputs() override { return sim::ListOutputs(); }

  void Selected() override { sim::Reset(); }
};

}  // namespace

Backend& SimulationBackend() { return Immortal<SimBackend>(); }

}  // namespace wqmd::platform
