// One MIDI output of a system back end, as a driver found it: an ALSA
// sequencer port, a JACK port, the embedded synthesizer, the recording sink,
// the web page's output.  midiOutGetNumDevs and friends index the outputs
// the drivers discovered (output_set.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wqmd::platform {

struct MidiDriverOps;

class MidiOutput {
 public:
  virtual ~MidiOutput() = default;

  // What the driver this output belongs to does.
  virtual const MidiDriverOps& Driver() const = 0;
  // The words that choose it ("synth", "alsa:128:0", "record").
  virtual std::string Name() const = 0;
  virtual MidiOutCaps Caps() const = 0;
  // The capabilities, or a system error number (kMmSysErr...) where the
  // system behind the output answers for them (winmm's).
  virtual uint32_t GetCaps(MidiOutCaps* caps) const {
    *caps = Caps();
    return kMmSysErrNoError;
  }

  // 0 or a system error number (kMmSysErr...); why it failed is the
  // driver's last error then.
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

using MidiOutputs = std::vector<std::unique_ptr<MidiOutput>>;

}  // namespace wqmd::platform
