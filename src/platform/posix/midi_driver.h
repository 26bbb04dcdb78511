// MIDI outputs of the POSIX system back end.  Each output the back end can
// play on (an ALSA sequencer port, the embedded synthesizer, the recording
// sink) is a MidiDriver; midiOutGetNumDevs and friends index the list that
// DiscoverMidiDrivers returns, and the MIDI mapper (0xFFFFFFFF) stands for
// the one that ChooseMapperDriver picks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wqmd::platform::posix {

class MidiDriver {
 public:
  virtual ~MidiDriver() = default;

  // A short name that identifies the output ("synth", "alsa:128:0",
  // "jack:CLIENT:PORT", "record").
  virtual std::string Name() const = 0;
  virtual MidiOutCaps Caps() const = 0;

  // 0 or a system error number (kMmSysErr...).
  virtual uint32_t Open() = 0;
  // Called on the timer thread: must neither allocate nor wait on a lock
  // that a host thread may hold for long.
  virtual uint32_t ShortMsg(uint32_t message) = 0;
  // What a Windows reset does: note-off for every sounding note on every
  // channel, sustain off, all notes off.
  virtual uint32_t Reset() = 0;
  virtual uint32_t Close() = 0;
  virtual uint32_t GetVolume(uint32_t* value) = 0;
  virtual uint32_t SetVolume(uint32_t value) = 0;
  // Why an open output stopped working (its server went away), "" while it
  // works.
  virtual std::string Failure() const { return ""; }
};

// The outputs the system back end sees now, in device-id order.
std::vector<std::unique_ptr<MidiDriver>> DiscoverMidiDrivers();

// The index into drivers that the MIDI mapper stands for, or -1 for none;
// why receives a sentence that says which output was chosen and why.
int ChooseMapperDriver(const std::vector<std::unique_ptr<MidiDriver>>& drivers, std::string* why);

}  // namespace wqmd::platform::posix
