// The JACK driver of the POSIX back end: one MidiOutput per MIDI input port
// of the running JACK server (the one JACK_DEFAULT_SERVER names; none is
// ever started for us).  Opening makes a client "wqmd" with one MIDI output
// port connected to the destination; each short message goes through a
// lock-free queue to the process callback, which writes it one period after
// the frame at which it was sent, so that the cycle adds no jitter.  JACK's
// library is loaded only where a server may be running.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/midi_driver.h"

namespace wqmd::platform::posix {

struct JackPortInfo {
  std::string name;          // CLIENT:PORT, as JACK names it
  bool synthesizer = false;  // its client makes sound (has audio outputs), and it is not hardware
};

// The MIDI input ports of the server, in the server's order.  Empty where
// there is none (no server, no library, no such port); why, when given,
// says which then.  Nothing is printed and no server is started.
std::vector<JackPortInfo> ListJackPorts(std::string* why);

std::unique_ptr<MidiOutput> MakeJackOutput(const JackPortInfo& info);

// Why the latest Open of a JACK output failed, for hosts that explain it.
std::string JackOutputLastError();

extern const MidiDriverOps kJackDriverOps;

}  // namespace wqmd::platform::posix
