// The engine record and the library's lifecycle.  The one process-wide
// EngineContext holds each subsystem's own record; the subsystems work on
// theirs and know nothing of the engine.  The host's thread is the only one
// that touches the engine, except the timer callback, which reaches only the
// player's output and note map.
#pragma once

#include <cstdint>

#include "frame/memory.h"
#include "frame/settings.h"
#include "player/player.h"
#include "store/stream_table.h"

namespace wqmd {

struct ConvertTally;

inline constexpr uint32_t kWorkBufferSize = 40000;

struct EngineContext {
  AllocTable allocTable;
  StreamTable streams;
  Player player;
  EngineSettings settings;
  WorkBuffer work;
  uint32_t refCount;
};

// Process-wide values.
extern EngineContext* engine;
extern uint32_t startupFailure;

uint32_t EngineStartUp();
uint32_t EngineShutDown();
void EngineHeartbeat();

// The load and unload notifications.
void ProcessAttach();
void ProcessDetach();

// Where the load notification comes under the system loader's lock
// (Windows), the start-up with its device scan and profile read must not run
// there: the notification only marks it pending, and every entry point that
// needs the engine completes it first, once.
void DeferProcessAttach();
void CompletePendingLoad();

// The requests that reach more than one subsystem.
//
// A stream that is closed stops its play first, and gives up the output it
// held; ending a play answers the position the stream reached.
uint32_t EngineCloseStream(EngineContext* engine, uint32_t id);
uint32_t EngineTerminatePlay(EngineContext* engine, uint32_t id, uint32_t* positionOut);
// The stream's report, its position from the player while it plays.
uint32_t EngineStreamReport(EngineContext* engine, uint32_t id, StreamReport* report);
// The conversion (see ConvertStream), refused with WQMD_ERR_BUSY while a play
// holds the player's reader and with WQMD_ERR_NO_MEMORY without an engine.
uint32_t KruToMid(EngineContext* engine, const uint8_t* stream, uint32_t streamSize, uint8_t* output, uint32_t capacity,
                  uint32_t* outputSize, ConvertTally* tally = nullptr);

}  // namespace wqmd
