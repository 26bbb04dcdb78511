// The MIDI output part of a back end: the MIDI output services of
// platform.h and the host's choice of output, which the dispatcher calls on
// the active back end's part with one indirect call.  OutputSet (the system
// back ends' table of drivers) and the simulation's scripted devices are
// the two kinds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace wqmd::platform::core {

class MidiOutService {
 public:
  virtual uint32_t NumDevs() = 0;
  virtual uint32_t DevCaps(uint32_t deviceId, MidiOutCaps* caps) = 0;
  virtual uint32_t Open(MidiOutHandle* handle, uint32_t deviceId) = 0;
  // Called on the timer thread.
  virtual uint32_t ShortMsg(MidiOutHandle handle, uint32_t message) = 0;
  virtual uint32_t Reset(MidiOutHandle handle) = 0;
  virtual uint32_t Close(MidiOutHandle handle) = 0;
  // The volume services take a device id or a handle.
  virtual uint32_t GetVolume(uint32_t deviceOrHandle, uint32_t* value) = 0;
  virtual uint32_t SetVolume(uint32_t deviceOrHandle, uint32_t value) = 0;

  // The output choice (see platform.h).  Outputs whose mapper is the
  // system's own keep these: outputs listed by the names of their
  // capabilities, any of which is a choice (the mapper stands for that
  // device then; "" gives it back to the system's mapper), no options, the
  // mapper's device name, and no tail to wait for.
  virtual uint32_t SelectMapperOutput(const char* choice);
  virtual uint32_t SetOutputOption(const char* key, const char* value);
  virtual uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason);
  virtual void DescribeMapperOutput(std::string* name, std::string* reason);
  virtual std::string ListOutputs();
  virtual void WaitOutputTail(uint32_t maxMs);

  // The device id the dispatcher hands on for deviceId: the device the host
  // chose by name for the mapper, else deviceId itself.
  uint32_t MapperDevice(uint32_t deviceId) const {
    return deviceId == kMidiMapper ? mapperDevice_.load(std::memory_order_relaxed) : deviceId;
  }

 protected:
  // Parts live as long as their back end, which is never destroyed.
  ~MidiOutService() = default;

 private:
  std::atomic<uint32_t> mapperDevice_{kMidiMapper};
};

}  // namespace wqmd::platform::core
