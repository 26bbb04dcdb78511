// The stream table: one StreamRecord per open stream, with its storage,
// its measuring decoder, its play count, its end-of-data mark and the state
// that playback reports back.
#pragma once

#include <cstdint>

#include "format/decoder.h"
#include "wqmd.h"

namespace wqmd {

struct AllocTable;
struct SegmentBlock;

inline constexpr uint32_t kStreamCapacity = 128;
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

// The open streams, the last identifier handed out and the tracked memory
// their blocks and decoders come from.
struct StreamTable {
  StreamRecord* records;
  uint32_t capacity;
  uint32_t lastId;
  AllocTable* memory;
};

using StreamReport = WqMDStreamReport;
static_assert(sizeof(StreamReport) == 24);

uint32_t StreamTableInit(StreamTable* table, AllocTable* memory);
void StreamTableRelease(StreamTable* table);
int32_t StreamFind(const StreamTable* table, uint32_t id);
uint32_t StreamCreate(StreamTable* table, uint32_t id);
// A new stream under the next identifier; the identifier is used up only
// when the stream was made.
uint32_t StreamOpen(StreamTable* table, uint32_t* idOut);
// Uses up the next identifier without a stream; false once none is left.
bool StreamUseId(StreamTable* table);
void StreamRelease(StreamTable* table, uint32_t index);
void StreamClose(StreamTable* table, uint32_t id);
uint32_t StreamSetReport(StreamTable* table, uint32_t index, uint32_t state, uint32_t reason, uint32_t position);
// WQMD_ERR_BUSY while the stream plays.
uint32_t StreamSetPlayCount(StreamTable* table, uint32_t id, uint32_t playCount);
uint32_t StreamSetEndMark(StreamTable* table, uint32_t id);
// The stream's report as the store knows it: everything but the position.
uint32_t StreamGetReport(const StreamTable* table, uint32_t id, StreamReport* report);

}  // namespace wqmd
