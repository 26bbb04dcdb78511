/*
 * Takes music into a stream, either as raw file bytes cut into records by a cursor or as one ready
 * payload, and packs it into fixed-size blocks. Both ways meet in one step that measures the
 * payload with the stream's own decoder, appends it, and only then adds to the stream's totals.
 * That decoder carries state from record to record, so payloads must arrive in playing order.
 * Blocks are added on demand up to the stream's capacity.
 */
#include "store/segment_store.h"

#include <cstring>

#include "format/decoder.h"
#include "format/framing.h"
#include "frame/memory.h"
#include "store/stream_table.h"

namespace wqmd {

namespace {

// A payload that passed the stream's measurement is stored and counted.
uint32_t StoreMeasured(StreamTable* table, StreamRecord* stream, const uint8_t* payload, uint32_t length) {
  uint32_t ms = 0;
  uint32_t status = DecoderMeasureBlock(&stream->measureDecoder, payload, length, &ms);
  if (status != WQMD_OK) return status;
  status = StoreAppend(table, stream, WQMD_REC_MUSIC, payload, length, ms);
  if (status != WQMD_OK) return status;
  stream->storedMs += ms;
  // The total includes the stored header: a 16-byte payload adds 19.
  stream->storedBytes += length + kStoredHeaderSize;
  return WQMD_OK;
}

}  // namespace

// Input may arrive in pieces: consumedOut tells the host how far it got, and the next call should
// begin at the first byte not consumed. The early returns leave consumedOut unwritten.
uint32_t StreamInput(StreamTable* table, const WorkBuffer& work, uint32_t id, const uint8_t* data, uint32_t size,
                     uint32_t* consumedOut) {
  if (table->records == nullptr) return WQMD_ERR_NOT_STARTED;
  int32_t index = StreamFind(table, id);
  if (index < 0) return WQMD_ERR_NO_STREAM;
  if (data == nullptr || size == 0) return WQMD_OK;
  StreamRecord* stream = &table->records[index];
  // After the end mark, input is dropped with WQMD_OK here, while StreamInputSegment answers
  // WQMD_ERR_STREAM_ENDED.
  if (stream->eofMark != 0) return WQMD_OK;

  RecordCursor cursor;
  CursorInit(&cursor, data, size, stream->headerSkipped);
  uint32_t status = WQMD_OK;
  // Bytes up to the end of the last record that was stored or passed over;
  // on a failure the host resends from here.
  uint32_t settled = 0;
  for (;;) {
    const uint8_t* payload = nullptr;
    uint32_t type = 0;
    uint32_t length = 0;
    uint32_t headerWasPending = cursor.headerPending;
    uint32_t more = CursorNextRecord(&cursor, &payload, &type, &length);
    // The header is skipped before the first record is delivered, so a
    // failing first record still leaves the header consumed.
    if (headerWasPending != 0 && cursor.headerPending == 0) settled = kFileHeaderSize;
    if (more != 0) {
      settled = CursorConsumed(&cursor);
      break;
    }
    if (type != WQMD_REC_MUSIC) {
      settled = CursorConsumed(&cursor);
      continue;
    }
    // Checked before the copy, since the work buffer is the limit of the memcpy below.
    if (length > work.size) {
      status = WQMD_ERR_RECORD_TOO_BIG;
      break;
    }
    if (length != 0) std::memcpy(work.data, payload, length);
    status = StoreMeasured(table, stream, work.data, length);
    if (status != WQMD_OK) break;
    settled = CursorConsumed(&cursor);
  }
  // Remembered in the stream, so the next piece is not taken to start with a file header again.
  if (cursor.headerPending == 0) stream->headerSkipped = 1;
  if (consumedOut != nullptr) *consumedOut = settled;
  return status;
}

// Takes a bare payload without file or record header. Other record types are accepted with WQMD_OK
// but not stored.
uint32_t StreamInputSegment(StreamTable* table, uint32_t id, uint32_t type, const uint8_t* data, uint32_t size) {
  if (table->records == nullptr) return WQMD_ERR_NOT_STARTED;
  int32_t index = StreamFind(table, id);
  if (index < 0) return WQMD_ERR_NO_STREAM;
  if (data == nullptr || size == 0) return WQMD_OK;
  StreamRecord* stream = &table->records[index];
  if (stream->eofMark != 0) return WQMD_ERR_STREAM_ENDED;
  if (type != WQMD_REC_MUSIC) return WQMD_OK;
  // Refused before measuring, so the decoder does not advance over a record
  // that cannot be kept.
  if (size > kLargestStoredPayload) return WQMD_ERR_RECORD_TOO_BIG;
  return StoreMeasured(table, stream, data, size);
}

uint32_t StoreAppend(StreamTable* table, StreamRecord* stream, uint32_t type, const uint8_t* payload, uint32_t length,
                     uint32_t ms) {
  if (length > kLargestStoredPayload) return WQMD_ERR_RECORD_TOO_BIG;
  uint32_t status = WQMD_OK;
  if (stream->blockCount == 0) {
    status = StoreAddBlock(table, stream);
    if (status != WQMD_OK) return status;
  }
  SegmentBlock* block = &stream->blocks[stream->blockCount - 1];
  // The record and one more byte must fit.
  if (uint32_t{block->blockUsed} + kStoredHeaderSize + length + 1 > block->blockSize) {
    status = StoreAddBlock(table, stream);
    if (status != WQMD_OK) return status;
    block = &stream->blocks[stream->blockCount - 1];
  }
  uint8_t* at = block->blockData + block->blockUsed;
  // High byte first, as ReaderFetchRecord reads it. The largest payload, 39996 bytes, is 9C 3C, so
  // two bytes are enough.
  at[0] = static_cast<uint8_t>(length >> 8);
  at[1] = static_cast<uint8_t>(length & 0xFF);
  at[2] = static_cast<uint8_t>(type & 0xFF);
  if (length != 0) std::memcpy(at + kStoredHeaderSize, payload, length);
  // Advanced only after header and payload are written, because the reader takes everything below
  // blockUsed as whole records.
  block->blockUsed = static_cast<SegmentCount>(block->blockUsed + kStoredHeaderSize + length);
  block->blockMs += ms;
  return WQMD_OK;
}

// The entry is filled and counted only once its storage exists, so a refusal leaves the stream as
// it was. Every field must be set, since the segment table is not cleared when it is allocated.
uint32_t StoreAddBlock(StreamTable* table, StreamRecord* stream) {
  if (stream->blockCount >= stream->blockCapacity) return WQMD_ERR_STREAM_FULL;
  auto* storage = static_cast<uint8_t*>(TrackedAlloc(table->memory, kStorageBlockSize));
  if (storage == nullptr) return WQMD_ERR_NO_MEMORY;
  SegmentBlock& entry = stream->blocks[stream->blockCount];
  entry.blockData = storage;
  entry.blockUsed = 0;
  entry.blockSize = static_cast<SegmentCount>(kStorageBlockSize);
  entry.blockMs = 0;
  ++stream->blockCount;
  return WQMD_OK;
}

}  // namespace wqmd
