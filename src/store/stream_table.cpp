/*
 * Keeps the open streams in a fixed array of slots, where an identifier of 0 marks a free one.
 * Opening takes the next identifier, claims the first free slot and gives it a measuring decoder
 * and an empty segment table; releasing gives all of that back and frees the slot. Other calls
 * look a stream up by identifier and read or change its record. The table must be initialised
 * first, and its memory tracker must outlive it, since releases go through it.
 */
#include "store/stream_table.h"

#include <cstring>

#include "format/decoder.h"
#include "frame/memory.h"
#include "store/segment_store.h"

namespace wqmd {

namespace {
// Both pointer sizes give 16 bytes per entry: 8 + 2 + 2 + 4 with 64-bit pointers, 4 + 4 + 4 + 4
// with 32-bit ones.
constexpr uint32_t kSegmentTableBytes = kBlockCapacity * sizeof(SegmentBlock);
static_assert(sizeof(SegmentBlock) == 16, "segment table entries are tracked as 640 bytes for 40 entries");
static_assert(kSegmentTableBytes == 640);
}  // namespace

// The caller must pass a table whose records pointer is null; a table already in use is refused,
// so its records are not lost. lastId is not reset, so numbering goes on after a release and a new
// start.
uint32_t StreamTableInit(StreamTable* table, AllocTable* memory) {
  if (table->records != nullptr) return WQMD_ERR_NOT_STARTED;
  table->memory = memory;
  auto* records = static_cast<StreamRecord*>(TrackedAlloc(memory, kStreamCapacity * sizeof(StreamRecord)));
  if (records == nullptr) return WQMD_ERR_NO_MEMORY;
  table->capacity = kStreamCapacity;
  // Zeroing makes every slot free, as its id becomes 0.
  std::memset(records, 0, kStreamCapacity * sizeof(StreamRecord));
  table->records = records;
  return WQMD_OK;
}

void StreamTableRelease(StreamTable* table) {
  if (table->records == nullptr) return;
  // Streams go first, because their blocks and work areas are reachable only through the records
  // freed below.
  for (uint32_t index = 0; index < table->capacity; ++index) {
    if (table->records[index].id != 0) StreamRelease(table, index);
  }
  TrackedFree(table->memory, table->records);
  table->records = nullptr;
}

int32_t StreamFind(const StreamTable* table, uint32_t id) {
  // Id 0 must be refused here, or the search would return the first free slot as a stream.
  if (table->records == nullptr || id == 0 || table->capacity == 0) return -1;
  for (uint32_t index = 0; index < table->capacity; ++index) {
    if (table->records[index].id == id) return static_cast<int32_t>(index);
  }
  return -1;
}

// The id must be nonzero and not in use: 0 would leave the slot looking free, and StreamFind
// returns only the first match.
uint32_t StreamCreate(StreamTable* table, uint32_t id) {
  if (table->records == nullptr) return WQMD_ERR_NOT_STARTED;
  uint32_t index = 0;
  while (index < table->capacity && table->records[index].id != 0) ++index;
  if (index == table->capacity) return WQMD_ERR_TOO_MANY_STREAMS;

  StreamRecord& stream = table->records[index];
  stream.id = id;
  stream.blockCount = 0;
  stream.blockCapacity = kBlockCapacity;
  stream.storedMs = 0;
  stream.storedBytes = 0;
  stream.headerSkipped = 0;
  stream.eofMark = 0;
  stream.state = WQMD_STATE_IDLE;
  stream.reason = WQMD_REASON_NONE;
  stream.lastPosition = 0;
  // The pointers and measureReady are cleared before the first allocation, so that StreamRelease
  // can undo a half-made stream by freeing only what was really taken.
  stream.measureWorkArea = nullptr;
  stream.measureReady = 0;
  stream.blocks = nullptr;
  stream.playCount = 1;

  stream.measureWorkArea = static_cast<uint8_t*>(TrackedAlloc(table->memory, kDecoderWorkAreaSize));
  if (stream.measureWorkArea == nullptr) {
    StreamRelease(table, index);
    return WQMD_ERR_NO_MEMORY;
  }
  DecoderInit(&stream.measureDecoder, stream.measureWorkArea);
  stream.measureReady = 1;

  // Entries are filled as blocks are added; only the first blockCount are read.
  stream.blocks = static_cast<SegmentBlock*>(TrackedAlloc(table->memory, kSegmentTableBytes));
  if (stream.blocks == nullptr) {
    StreamRelease(table, index);
    return WQMD_ERR_NO_MEMORY;
  }
  return WQMD_OK;
}

uint32_t StreamOpen(StreamTable* table, uint32_t* idOut) {
  // Identifier 0 names no stream, so the counter is not allowed to wrap.
  if (table->lastId == UINT32_MAX) return WQMD_ERR_TOO_MANY_STREAMS;
  const uint32_t id = table->lastId + 1;
  const uint32_t status = StreamCreate(table, id);
  if (status != WQMD_OK) return status;
  if (idOut != nullptr) *idOut = id;
  // Stored last: if lastId is 7 and creation fails, it stays 7 and the next attempt tries 8 again.
  table->lastId = id;
  return WQMD_OK;
}

bool StreamUseId(StreamTable* table) {
  if (table->lastId == UINT32_MAX) return false;
  ++table->lastId;
  return true;
}

// Also serves as the cleanup for a failed StreamCreate, so each resource is tested before it is
// given back. The index is not checked here.
void StreamRelease(StreamTable* table, uint32_t index) {
  StreamRecord& stream = table->records[index];
  stream.id = 0;
  if (stream.blocks != nullptr) {
    for (uint32_t block = 0; block < stream.blockCount; ++block) {
      // Block storage is freed before the table that holds its pointers.
      if (stream.blocks[block].blockData != nullptr) TrackedFree(table->memory, stream.blocks[block].blockData);
      stream.blocks[block].blockData = nullptr;
    }
    TrackedFree(table->memory, stream.blocks);
    stream.blocks = nullptr;
  }
  // A slot released again (table release after a failed open) finds its
  // block count and decoder already cleared.
  stream.blockCount = 0;
  if (stream.measureReady != 0) {
    // The decoder is destroyed while its work area still exists.
    DecoderDestroy(&stream.measureDecoder);
    stream.measureReady = 0;
  }
  if (stream.measureWorkArea != nullptr) {
    TrackedFree(table->memory, stream.measureWorkArea);
    stream.measureWorkArea = nullptr;
  }
}

void StreamClose(StreamTable* table, uint32_t id) {
  if (table->records == nullptr) return;
  int32_t index = StreamFind(table, id);
  if (index >= 0) StreamRelease(table, static_cast<uint32_t>(index));
}

// Addressed by slot index, not by identifier, unlike the other setters.
uint32_t StreamSetReport(StreamTable* table, uint32_t index, uint32_t state, uint32_t reason, uint32_t position) {
  if (table->records == nullptr) return WQMD_ERR_NOT_STARTED;
  if (index >= table->capacity) return WQMD_ERR_NO_STREAM;
  StreamRecord& stream = table->records[index];
  stream.state = state;
  stream.reason = reason;
  stream.lastPosition = position;
  return WQMD_OK;
}

// Without records StreamFind returns -1, so a table not yet started answers WQMD_ERR_NO_STREAM
// here.
uint32_t StreamSetPlayCount(StreamTable* table, uint32_t id, uint32_t playCount) {
  const int32_t index = StreamFind(table, id);
  if (index < 0) return WQMD_ERR_NO_STREAM;
  StreamRecord& stream = table->records[index];
  if (stream.state == WQMD_STATE_PLAYING) return WQMD_ERR_BUSY;
  stream.playCount = playCount;
  return WQMD_OK;
}

// From now on a reader that runs out of stored data gets WQMD_ST_END_OF_STREAM instead of
// WQMD_ST_NO_DATA. The mark stays until StreamCreate reuses the slot.
uint32_t StreamSetEndMark(StreamTable* table, uint32_t id) {
  const int32_t index = StreamFind(table, id);
  if (index < 0) return WQMD_ERR_NO_STREAM;
  table->records[index].eofMark = 1;
  return WQMD_OK;
}

// The report is cleared before the lookup, so an unknown id leaves zeros in it, not old values.
uint32_t StreamGetReport(const StreamTable* table, uint32_t id, StreamReport* report) {
  *report = StreamReport{};
  const int32_t index = StreamFind(table, id);
  if (index < 0) return WQMD_ERR_NO_STREAM;
  const StreamRecord& stream = table->records[index];
  report->state = stream.state;
  report->storedMs = stream.storedMs;
  report->eofMark = stream.eofMark;
  report->reason = stream.reason;
  return WQMD_OK;
}

}  // namespace wqmd
