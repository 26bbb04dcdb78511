// The MIDI output of the web back end: one driver of its table, with one
// output, whose messages the page takes (to its embedded synthesizer, a Web
// MIDI port, or nowhere).  The output keeps the map of sounding notes
// itself, so that a reset silences exactly what was played, whatever the
// page sends them to.
#pragma once

#include <cstdint>

#include "platform/core/output_set.h"

namespace wqmd::platform::web {

// What the page is handed.  Messages are whole short messages (status byte
// in bits 0 to 7), each with the number of its bytes a MIDI port takes
// (ShortMessage::PortLength: 0 for what no port carries); never a
// system-exclusive start, which a short message cannot carry to its end.
struct OutputSink {
  void (*send)(uint32_t message, int length);
  void (*volume)(uint32_t value);  // left level in the low word, right in the high word
};

namespace detail {
// The sink, set before the outputs that send to it.
struct SinkHolder {
  OutputSink sink;
};
}  // namespace detail

// The web back end's outputs: its table of one driver, whose one output
// sends to sink, behind device ids and handles.  The output is found once;
// a reset sends a note-off for every sounding note, then sustain off and all
// notes off on every channel; the last close silences what still sounds.
class WebOutput : private detail::SinkHolder, public core::OutputSet {
 public:
  explicit WebOutput(OutputSink sink);
};

// The table of drivers, as its words choose them (no output is found
// through it: those are the WebOutput's).
const MidiDriverTable& MidiDrivers();

}  // namespace wqmd::platform::web
