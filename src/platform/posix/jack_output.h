// The JACK MIDI output of the POSIX back end: one MidiDriver per MIDI input
// port of the running JACK server (the one JACK_DEFAULT_SERVER names, never
// one started for us).  Opening makes a client "wqmd" with one MIDI output
// port connected to the destination; each short message goes through a
// lock-free queue to the process callback, which writes it one period after
// the frame at which it was sent, so that the cycle adds no jitter.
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
// there is none (no library, no server, no such port); why, when given,
// says which then.  Nothing is printed and no server is started.
std::vector<JackPortInfo> ListJackPorts(std::string* why);

std::unique_ptr<MidiDriver> MakeJackOutput(const JackPortInfo& info);

// Why the latest Open of a JACK output failed, for hosts that explain it.
std::string JackOutputLastError();

// What the latest listing found missing ("" when it found ports), to say
// why an output named by the host is not there.
std::string JackListingProblem();

inline constexpr char kJackPrefix[] = "jack:";
inline constexpr char kJackAnyName[] = "jack";

}  // namespace wqmd::platform::posix
