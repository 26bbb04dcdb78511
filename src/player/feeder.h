// The feeder: keeps the ring filled from the stream being played, holds the
// pre-roll, bridges missing data with breaks and keeps the stream's report.
#pragma once

#include <cstdint>

#include "frame/midi_event.h"

namespace wqmd {

struct EngineContext;
struct EventBuffer;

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

enum class BatchOutcome : uint32_t { More, Break, End };

void PlayerHeartbeat(EngineContext* engine);
uint32_t StartPlayback(EngineContext* engine, uint32_t streamId, uint32_t startMs);
uint32_t StopPlayback(EngineContext* engine);
void ResetPlayerState(EngineContext* engine);
uint32_t FeedStep(EngineContext* engine);
uint32_t CheckPreroll(EngineContext* engine, uint32_t* flag);
void FillRing(EngineContext* engine);
uint32_t FillBuffer(EngineContext* engine, EventBuffer* buffer);

}  // namespace wqmd
