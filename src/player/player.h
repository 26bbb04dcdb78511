// The player's record: what plays and how far (its state), the MIDI output
// with its ring, the reader of the stream being played, the notes that
// sound and the stream that holds the device, with the stream table and the
// settings it plays from.  The timer callback reaches only `output` and
// `noteMap`; everything else belongs to the host's thread.
#pragma once

#include <cstdint>

#include "player/feeder.h"
#include "player/ring.h"
#include "store/reader.h"

namespace wqmd {

struct EngineSettings;
struct PlayerOutput;
struct StreamTable;

struct Player {
  PlayerState state;
  PlayerOutput* output;
  StreamReader reader;
  uint32_t readerOpen;
  NoteMap noteMap;
  uint32_t deviceHolder;  // the stream that holds the output between plays, 0 for none
  StreamTable* streams;
  const EngineSettings* settings;
};

}  // namespace wqmd
