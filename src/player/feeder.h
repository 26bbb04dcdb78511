// The feeder: keeps the ring filled from the stream being played, holds the
// pre-roll, bridges missing data with breaks and keeps the stream's report.
#pragma once

#include <cstdint>

#include "frame/midi_event.h"

namespace wqmd {

struct Player;
struct RingBuffer;
using EventBuffer = RingBuffer;

inline constexpr uint32_t kBatchEvents = 241;
inline constexpr uint32_t kBatchMs = 1000;
inline constexpr uint32_t kBufferFillEvents = 1600;
inline constexpr uint32_t kBufferFillMs = 1000;
inline constexpr uint32_t kBreakPauseAfterNotes = 125;
inline constexpr uint32_t kBreakPauseSilent = 500;

struct PlayerState {
  uint32_t initialised;
  uint32_t outputAvailable;
  uint32_t outputInUse;
  uint32_t playing;
  uint32_t streamId;
  uint32_t streamIndex;
  uint32_t offsetBase;
  uint32_t activeOriginalBacklog;
};

// How a batch ended: More (stopped at its limits), Break (holds a break made
// by MakeBreak), DataOut (holds the events read before the stored data ran
// out; counts as a break), End (holds the stream's last events).
enum class BatchOutcome : uint32_t { More, Break, DataOut, End };

void PlayerHeartbeat(Player* player);
uint32_t StartPlayback(Player* player, uint32_t streamId, uint32_t startMs);
uint32_t StopPlayback(Player* player);
void ResetPlayerState(Player* player);
uint32_t FeedStep(Player* player);
uint32_t CheckPreroll(Player* player, uint32_t* flag);
void FillRing(Player* player);
uint32_t FillBuffer(Player* player, EventBuffer* buffer);
// place has room for `room` events and follows `unsentBefore` events of the
// same buffer; the batch never writes beyond its room.  On a status other
// than 0 the count is what is still worth sending: nothing when no stream
// plays; after a reading failure, the events read before it and a break.
uint32_t NextBatch(Player* player, MidiEvent* place, uint32_t unsentBefore, uint32_t room, uint32_t* countOut,
                   BatchOutcome* outcomeOut, uint32_t* durationOut);
// A note-off (note-on, velocity 0) for every note that sounds once the
// `unsent` events ahead of the break have played, then a pause.  What does
// not fit into `room` is kept and written first into the next buffer
// (WriteBreakRest).
void MakeBreak(Player* player, const MidiEvent* unsent, uint32_t unsentCount, MidiEvent* place, uint32_t room,
               uint32_t* countOut, uint32_t* durationOut);
// The kept rest of a break, at most `room` events; answers how many.
uint32_t WriteBreakRest(Player* player, MidiEvent* place, uint32_t room);

}  // namespace wqmd
