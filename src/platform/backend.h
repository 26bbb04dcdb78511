// The back-end interface behind platform.h.  A back end is composed of its
// parts: its MIDI outputs (core/midi_out_service.h) and its timers
// (core/timer_service.h), which the dispatcher in platform.cpp calls
// directly, with a single indirect call, and states only what else differs:
// memory, profile strings, what happens when it is selected.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/midi_driver.h"
#include "platform/core/midi_out_service.h"
#include "platform/core/timer_service.h"
#include "platform/platform.h"

namespace wqmd::platform {

class Backend {
 public:
  // The parts, which live as long as the back end.
  core::MidiOutService& midiOut;
  core::TimerService& timer;

  // Memory from the C heap unless the back end takes it elsewhere.
  virtual void* GlobalAllocFixed(uint32_t size);
  virtual void GlobalFreeFixed(void* block);

  virtual uint32_t GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                                    uint32_t size) = 0;

  // Called when the dispatcher makes this back end the active one (the
  // simulation puts itself back to its defaults).
  virtual void Selected();

 protected:
  // The parts are only stored here: a back end may hand over members of its
  // own that are built after this base.
  Backend(core::MidiOutService& outputs, core::TimerService& timers) : midiOut(outputs), timer(timers) {}
  // Back ends live for the whole process and are never destroyed: the unload
  // handling runs after static destructors and still calls into them.
  ~Backend() = default;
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
