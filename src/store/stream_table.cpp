#include "store/stream_table.h"

#include <cstring>

#include "format/decoder.h"
#include "engine/engine.h"
#include "frame/memory.h"
#include "store/segment_store.h"

namespace wqmd {

namespace {
constexpr uint32_t kSegmentTableBytes = kBlockCapacity * sizeof(SegmentBlock);
static_assert(sizeof(SegmentBlock) == 16, "segment table entries are tracked as 640 bytes for 40 entries");
static_assert(kSegmentTableBytes == 640);
}  // namespace

uint32_t StreamTableInit(EngineContext* engine) {
  if (engine->streams != nullptr) return WQMD_ERR_NOT_STARTED;
  auto* table = static_cast<StreamRecord*>(TrackedAlloc(engine, kStreamCapacity * sizeof(StreamRecord)));
  if (table == nullptr) return WQMD_ERR_NO_MEMORY;
  engine->streamCapacity = kStreamCapacity;
  std::memset(table, 0, kStreamCapacity * sizeof(StreamRecord));
  engine->streams = table;
  return WQMD_OK;
}

void StreamTableRelease(EngineContext* engine) {
  if (engine->streams == nullptr) return;
  for (uint32_t index = 0; index < engine->streamCapacity; ++index) {
    if (engine->streams[index].id != 0) StreamRelease(engine, index);
  }
  TrackedFree(engine, engine->streams);
  engine->streams = nullptr;
}

int32_t StreamFind(EngineContext* engine, uint32_t id) {
  if (engine->streams == nullptr || id == 0 || engine->streamCapacity == 0) return -1;
  for (uint32_t index = 0; index < engine->streamCapacity; ++index) {
    if (engine->streams[index].id == id) return static_cast<int32_t>(index);
  }
  return -1;
}

uint32_t StreamCreate(EngineContext* engine, uint32_t id) {
  if (engine->streams == nullptr) return WQMD_ERR_NOT_STARTED;
  uint32_t index = 0;
  while (index < engine->streamCapacity && engine->streams[index].id != 0) ++index;
  if (index == engine->streamCapacity) return WQMD_ERR_TOO_MANY_STREAMS;

  StreamRecord& stream = engine->streams[index];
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
  stream.measureWorkArea = nullptr;
  stream.measureReady = 0;
  stream.blocks = nullptr;
  stream.playCount = 1;

  stream.measureWorkArea = static_cast<uint8_t*>(TrackedAlloc(engine, kDecoderWorkAreaSize));
  if (stream.measureWorkArea == nullptr) {
    StreamRelease(engine, index);
    return WQMD_ERR_NO_MEMORY;
  }
  DecoderInit(&stream.measureDecoder, stream.measureWorkArea);
  stream.measureReady = 1;

  // Entries are filled as blocks are added; only the first blockCount are read.
  stream.blocks = static_cast<SegmentBlock*>(TrackedAlloc(engine, kSegmentTableBytes));
  if (stream.blocks == nullptr) {
    StreamRelease(engine, index);
    return WQMD_ERR_NO_MEMORY;
  }
  return WQMD_OK;
}

uint32_t StreamOpen(EngineContext* engine, uint32_t* idOut) {
  // Identifier 0 names no stream, so the counter is not allowed to wrap.
  if (engine->lastStreamId == UINT32_MAX) return WQMD_ERR_TOO_MANY_STREAMS;
  const uint32_t id = engine->lastStreamId + 1;
  const uint32_t status = StreamCreate(engine, id);
  if (status != WQMD_OK) return status;
  if (idOut != nullptr) *idOut = id;
  engine->lastStreamId = id;
  return WQMD_OK;
}

bool StreamUseId(EngineContext* engine) {
  if (engine->lastStreamId == UINT32_MAX) return false;
  ++engine->lastStreamId;
  return true;
}

void StreamRelease(EngineContext* engine, uint32_t index) {
  StreamRecord& stream = engine->streams[index];
  stream.id = 0;
  if (stream.blocks != nullptr) {
    for (uint32_t block = 0; block < stream.blockCount; ++block) {
      if (stream.blocks[block].blockData != nullptr) TrackedFree(engine, stream.blocks[block].blockData);
      stream.blocks[block].blockData = nullptr;
    }
    TrackedFree(engine, stream.blocks);
    stream.blocks = nullptr;
  }
  // A slot released again (table release after a failed open) finds its
  // block count and decoder already cleared.
  stream.blockCount = 0;
  if (stream.measureReady != 0) {
    DecoderDestroy(&stream.measureDecoder);
    stream.measureReady = 0;
  }
  if (stream.measureWorkArea != nullptr) {
    TrackedFree(engine, stream.measureWorkArea);
    stream.measureWorkArea = nullptr;
  }
}

void StreamClose(EngineContext* engine, uint32_t id) {
  if (engine->streams == nullptr) return;
  int32_t index = StreamFind(engine, id);
  if (index >= 0) StreamRelease(engine, static_cast<uint32_t>(index));
}

uint32_t StreamSetReport(EngineContext* engine, uint32_t index, uint32_t state, uint32_t reason, uint32_t position) {
  if (engine->streams == nullptr) return WQMD_ERR_NOT_STARTED;
  if (index >= engine->streamCapacity) return WQMD_ERR_NO_STREAM;
  StreamRecord& stream = engine->streams[index];
  stream.state = state;
  stream.reason = reason;
  stream.lastPosition = position;
  return WQMD_OK;
}

}  // namespace wqmd
