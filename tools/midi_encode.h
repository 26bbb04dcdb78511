// The Kru writer as the host uses it: a Standard MIDI File in, a Kru stream
// out, with an account of what could not be carried.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wqmd::cli {

struct MidiEncoding {
  std::vector<uint8_t> kru;
  uint32_t events = 0;    // channel events written
  uint32_t dropped = 0;   // events the stream cannot carry
  uint32_t droppedMusic = 0;  // of them, music (SysEx); the rest are meta events
  std::string dropNote;   // what the dropped events were, for people
  std::string musicNote;  // what the dropped music was
  std::string problem;    // why the file was refused, when it was
  bool inexact = false;   // the stream misses the 1 ms timing promise (written with inexact only)
  std::string timingNote; // the worst timing error and where it lies, for people
};

// WQMD_OK, or a status (with problem set) for a file the writer refuses.  A
// file whose timing a stream cannot keep within 1 ms is refused
// (WQMD_ERR_INEXACT, the problem naming the worst error and where it lies)
// unless inexact is set, which writes it with inexact and timingNote set.
// zstd writes compressed blocks as zstd frames only (WQMD_WRITE_ZSTD).
uint32_t EncodeMidi(const std::vector<uint8_t>& midi, bool compressed, MidiEncoding* out, bool inexact = false,
                    bool zstd = false);

// What a command says of the dropped events: all of them when verbose, else
// only dropped music (meta events, names and markers, are expected in any
// file); "" when there is nothing to say.  "dropped 3 events: ...".
std::string DropAccount(const MidiEncoding& encoding, bool verbose);

}  // namespace wqmd::cli
