// The MIDI output of the web back end: one device, whose messages the page
// takes (to its embedded synthesizer, a Web MIDI port, or nowhere).  The
// output keeps the map of sounding notes itself, so that a reset silences
// exactly what was played, whatever the page sends them to.
#pragma once

#include <cstdint>

#include "platform/core/handle_table.h"
#include "platform/core/sounding_notes.h"
#include "platform/platform.h"

namespace wqmd::platform::web {

// What the page is handed.  Messages are whole short messages (status byte
// in bits 0 to 7); never a system-exclusive start, which a short message
// cannot carry to its end.
struct OutputSink {
  void (*send)(uint32_t message);
  void (*volume)(uint32_t value);  // left level in the low word, right in the high word
};

class WebOutput {
 public:
  explicit WebOutput(OutputSink sink) : sink_(sink) {}

  uint32_t NumDevs() const { return 1; }
  uint32_t DevCaps(uint32_t deviceId, MidiOutCaps* caps) const;
  uint32_t Open(MidiOutHandle* handle, uint32_t deviceId);
  uint32_t ShortMsg(MidiOutHandle handle, uint32_t message);
  // A note-off for every sounding note, then sustain off and all notes off
  // on every channel.
  uint32_t Reset(MidiOutHandle handle);
  // The last close silences what still sounds.
  uint32_t Close(MidiOutHandle handle);
  uint32_t GetVolume(uint32_t deviceOrHandle, uint32_t* value) const;
  uint32_t SetVolume(uint32_t deviceOrHandle, uint32_t value);

 private:
  using Handles = core::HandleTable<bool, 8>;

  bool IsOpen(MidiOutHandle handle) const;
  bool IsDevice(uint32_t deviceOrHandle) const;
  void Silence();

  OutputSink sink_;
  Handles handles_;
  uint32_t volume_ = 0xFFFFFFFFu;
  SoundingNotes sounding_{};
};

}  // namespace wqmd::platform::web
