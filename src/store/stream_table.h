// The stream table: one StreamRecord per open stream, with its storage,
// its measuring decoder, its play count, its end-of-data mark and the state
// that playback reports back.
#pragma once

#include <cstdint>

#include "format/decoder.h"
#include "wqmd.h"

namespace wqmd {

struct EngineContext;
struct SegmentBlock;

inline constexpr uint32_t kBlockCapacity = 40;

struct StreamRecord {
  uint32_t id;
  uint32_t blockCount;
  uint32_t blockCapacity;
  uint32_t playCount;
  SegmentBlock* blocks;
  uint32_t storedMs;
  uint32_t storedBytes;
  uint32_t headerSkipped;
  uint32_t eofMark;
  MusicDecoder measureDecoder;
  uint8_t* measureWorkArea;
  uint32_t measureReady;
  uint32_t state;
  uint32_t reason;
  uint32_t lastPosition;
};

using StreamReport = WqMDStreamReport;
static_assert(sizeof(StreamReport) == 24);

uint32_t StreamTableInit(EngineContext* engine);
void StreamTableRelease(EngineContext* engine);
int32_t StreamFind(EngineContext* engine, uint32_t id);
uint32_t StreamCreate(EngineContext* engine, uint32_t id);
// A new stream under the next identifier; the identifier is used up only
// when the stream was made.
uint32_t StreamOpen(EngineContext* engine, uint32_t* idOut);
// Uses up the next identifier without a stream; false once none is left.
bool StreamUseId(EngineContext* engine);
void StreamRelease(EngineContext* engine, uint32_t index);
void StreamClose(EngineContext* engine, uint32_t id);
uint32_t StreamSetReport(EngineContext* engine, uint32_t index, uint32_t state, uint32_t reason, uint32_t position);

}  // namespace wqmd
