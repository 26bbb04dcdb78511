// The back-end interface behind platform.h.  Each back end (the simulation,
// the system back end of the build's operating system) implements every
// operation; the dispatcher in platform.cpp forwards each call to the one
// selected, with a single indirect call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/core/midi_driver.h"
#include "platform/platform.h"

namespace wqmd::platform {

class Backend {
 public:
  virtual uint32_t MidiOutGetNumDevs() = 0;
  virtual uint32_t MidiOutGetDevCaps(uint32_t deviceId, MidiOutCaps* caps) = 0;
  virtual uint32_t MidiOutOpen(MidiOutHandle* handle, uint32_t deviceId) = 0;
  virtual uint32_t MidiOutShortMsg(MidiOutHandle handle, uint32_t message) = 0;
  virtual uint32_t MidiOutReset(MidiOutHandle handle) = 0;
  virtual uint32_t MidiOutClose(MidiOutHandle handle) = 0;
  virtual uint32_t MidiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value) = 0;
  virtual uint32_t MidiOutSetVolume(uint32_t deviceOrHandle, uint32_t value) = 0;

  virtual uint32_t TimeGetDevCaps(TimeCaps* caps) = 0;
  virtual uint32_t TimeBeginPeriod(uint32_t period) = 0;
  virtual uint32_t TimeEndPeriod(uint32_t period) = 0;
  virtual uint32_t TimeSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user,
                                uint32_t mode) = 0;
  virtual uint32_t TimeKillEvent(uint32_t timerId) = 0;
  virtual uint32_t TimeGetTime() = 0;

  virtual void* GlobalAllocFixed(uint32_t size) = 0;
  virtual void GlobalFreeFixed(void* block) = 0;

  virtual uint32_t GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                                    uint32_t size) = 0;

  // The output choice (see platform.h).  A back end whose mapper is the
  // system's own keeps these: outputs listed by the names of their
  // capabilities, any of which is a choice (the mapper stands for that
  // device then; "" gives it back to the system's mapper), no options, and
  // the mapper's device name.
  virtual uint32_t SelectMapperOutput(const char* choice);
  virtual uint32_t SetOutputOption(const char* key, const char* value);
  virtual uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason);
  virtual void DescribeMapperOutput(std::string* name, std::string* reason);
  virtual std::string ListOutputs();
  virtual void WaitOutputTail(uint32_t maxMs);

  // Called when the dispatcher makes this back end the active one (the
  // simulation puts itself back to its defaults).
  virtual void Selected();

  // The device id the dispatcher hands on for deviceId: the device the host
  // chose by name for the mapper, else deviceId itself.
  uint32_t MapperDevice(uint32_t deviceId) const {
    return deviceId == kMidiMapper ? mapperDevice_.load(std::memory_order_relaxed) : deviceId;
  }

 protected:
  // Back ends live for the whole process and are never destroyed: the unload
  // handling runs after static destructors and still calls into them.
  ~Backend() = default;

 private:
  std::atomic<uint32_t> mapperDevice_{kMidiMapper};
};

// The two back ends; each is created on first use and never destroyed.
Backend& SimulationBackend();
Backend& SystemBackend();
// The system back end's table of MIDI drivers, whose words the simulation
// takes too.
const MidiDriverTable& SystemDrivers();

// A short message whose status is F0: the first bytes of a system exclusive
// message, which system back ends never pass to an output.
inline bool IsCutSysEx(uint32_t message) { return (message & 0xFF) == 0xF0; }

// One line of ListOutputs.
std::string OutputListLine(uint32_t deviceId, const std::string& name, const MidiOutCaps& caps, bool mapper);

// Copies at most size - 1 characters of text into buffer and NUL-terminates
// it; answers the number copied.  Nothing is written when size is 0.
uint32_t CopyProfileValue(const char* text, char* buffer, uint32_t size);

}  // namespace wqmd::platform
