// The ALSA sequencer driver of the POSIX back end: one MidiOutput per
// writable sequencer port of another client.  Opening makes a client of our
// own with one port, connects it to the destination and sends every short
// message directly, bypassing the sequencer's queues (the player times the
// events itself).  ALSA's library is loaded only where a sequencer device
// is there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/midi_driver.h"

namespace wqmd::platform::posix {

// What discovery learns about one writable sequencer port.
struct AlsaPortInfo {
  int client = 0;
  int port = 0;
  std::string clientName;
  std::string portName;
  unsigned type = 0;        // SND_SEQ_PORT_TYPE_* bits
  bool synthesizer = false; // makes sound itself (never a through port)
};

// The writable ports of every other client, in client and port order; empty
// (and silent) where there is no sequencer.
std::vector<AlsaPortInfo> ListAlsaPorts();

// Resolves an address as aplaymidi takes it ("128:0", "FLUID Synth:0",
// "TiMidity") to client and port; false when the sequencer does not know it.
bool ResolveAlsaAddress(const std::string& address, int* client, int* port);

std::unique_ptr<MidiOutput> MakeAlsaOutput(const AlsaPortInfo& info);

// Why the latest Open of an ALSA output failed, for hosts that explain it.
std::string AlsaOutputLastError();

// The output name of a port: "alsa:CLIENT:PORT".
std::string AlsaDriverName(int client, int port);

extern const MidiDriverOps kAlsaDriverOps;

}  // namespace wqmd::platform::posix
