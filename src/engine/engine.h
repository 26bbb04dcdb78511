// The engine record and the library's lifecycle.  All engine state hangs off
// the one process-wide EngineContext; the host's thread is the only one that
// touches it, except the timer callback, which reaches only `output` and
// `noteMap`.
#pragma once

#include <cstdint>

#include "frame/memory.h"
#include "frame/settings.h"
#include "player/feeder.h"
#include "player/ring.h"
#include "store/reader.h"

namespace wqmd {

struct PlayerOutput;
struct StreamRecord;

inline constexpr uint32_t kWorkBufferSize = 40000;
inline constexpr uint32_t kStreamCapacity = 128;

struct EngineContext {
  uint32_t lastStreamId;
  uint8_t* workBuffer;
  uint32_t workBufferSize;
  uint32_t streamCapacity;
  PlayerOutput* output;
  PlayerState player;
  StreamReader reader;
  uint32_t readerOpen;
  NoteMap noteMap;
  AllocTable allocTable;
  EngineSettings settings;
  StreamRecord* streams;
  uint32_t refCount;
  uint32_t deviceHolder;
  uint32_t requestStream;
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

}  // namespace wqmd
