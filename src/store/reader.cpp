/*
 * Plays a stored stream back one event at a time. A reader keeps its place as a block index and an
 * offset in that block; fetching hands out the record there and steps past it, and the event loop
 * feeds that payload to the decoder until it wants another or the music ends. The end of the music
 * rewinds to the first block until the play count is met. A reader must be opened successfully
 * before it is asked for events.
 */
#include "store/reader.h"

#include <cstring>

#include "frame/memory.h"
#include "store/segment_store.h"
#include "store/stream_table.h"

namespace wqmd {

namespace {

// The store has nothing more to deliver now: the end once the host has
// declared the stream complete, else a wait for more data.
uint32_t StoreUsedUp(const StreamRecord& stream) {
  return stream.eofMark != 0 ? WQMD_ST_END_OF_STREAM : WQMD_ST_NO_DATA;
}

}  // namespace

// The play count is copied here, so a later StreamSetPlayCount does not change a reader that is
// already open. A refusal before the memset leaves the caller's reader as it was.
uint32_t ReaderOpen(StreamTable* table, uint32_t streamId, StreamReader* reader) {
  if (table->records == nullptr) return WQMD_ERR_NOT_STARTED;
  int32_t index = StreamFind(table, streamId);
  if (index < 0) return WQMD_ERR_READER_NO_STREAM;

  std::memset(reader, 0, sizeof(*reader));
  reader->streamId = streamId;
  reader->streamIndex = static_cast<uint32_t>(index);
  reader->playsDone = 0;
  reader->playCount = table->records[index].playCount;

  reader->readerWorkArea = static_cast<uint8_t*>(TrackedAlloc(table->memory, kDecoderWorkAreaSize));
  if (reader->readerWorkArea == nullptr) return WQMD_ERR_NO_MEMORY;
  DecoderInit(&reader->decoder, reader->readerWorkArea);
  return WQMD_OK;
}

void ReaderClose(StreamTable* table, StreamReader* reader) {
  DecoderDestroy(&reader->decoder);
  if (reader->readerWorkArea != nullptr) {
    TrackedFree(table->memory, reader->readerWorkArea);
    reader->readerWorkArea = nullptr;
  }
}

uint32_t ReaderNextEvent(StreamTable* table, StreamReader* reader, MidiEvent* event) {
  for (;;) {
    // One record can yield several events, so its payload stays pending across calls. When the
    // fetch finds no data, nothing is pending and the next call tries the fetch again.
    if (reader->recordPending == 0) {
      uint32_t type = 0;
      const uint8_t* payload = nullptr;
      uint32_t length = 0;
      uint32_t status = ReaderFetchRecord(table, reader, &type, &payload, &length);
      if (status != WQMD_OK) return status;
      // The store holds music records only; the type is not looked at.
      reader->payload = payload;
      reader->payloadLength = length;
      reader->recordPending = 1;
    }

    uint32_t delay = 0;
    uint8_t message[4] = {0, 0, 0, 0};
    uint32_t status = DecoderNextEvent(&reader->decoder, reader->payload, reader->payloadLength, &delay, message);
    if (status == WQMD_OK) {
      event->delay = delay;
      event->counts = 1;
      // The first message byte lands in the lowest bits: 90 3C 64 00 becomes 0x00643C90.
      event->message = uint32_t{message[0]} | uint32_t{message[1]} << 8 | uint32_t{message[2]} << 16 |
                       uint32_t{message[3]} << 24;
      return WQMD_OK;
    }
    if (status == WQMD_ST_MUSIC_END) {
      ++reader->playsDone;
      // Compared after the increment, so a play count of 0 or 1 gives one pass and 3 gives three.
      if (reader->playCount <= reader->playsDone) return WQMD_ST_END_OF_STREAM;
      // Every pass starts from the first stored record with a fresh decoder
      // and an empty channel state cache.
      DecoderDestroy(&reader->decoder);
      DecoderInit(&reader->decoder, reader->readerWorkArea);
      reader->recordPending = 0;
      reader->blockIndex = 0;
      reader->blockOffset = 0;
      reader->payloadLength = 0;
      reader->payload = nullptr;
      continue;
    }
    if (status == WQMD_ST_NEED_BLOCK) {
      reader->recordPending = 0;
      continue;
    }
    return status;
  }
}

uint32_t ReaderFetchRecord(StreamTable* table, StreamReader* reader, uint32_t* typeOut, const uint8_t** payloadOut,
                           uint32_t* lengthOut) {
  if (table->records == nullptr || reader->streamIndex >= table->capacity) return WQMD_ERR_NOT_STARTED;
  const StreamRecord& stream = table->records[reader->streamIndex];
  if (stream.blocks == nullptr || reader->blockIndex >= stream.blockCount) return StoreUsedUp(stream);

  const SegmentBlock* block = &stream.blocks[reader->blockIndex];
  if (block->blockUsed <= reader->blockOffset) {
    // Moves on only if the next block holds at least a record header; otherwise the place is kept,
    // and data appended later is picked up from here.
    if (reader->blockIndex + 1 >= stream.blockCount ||
        stream.blocks[reader->blockIndex + 1].blockUsed < kStoredHeaderSize) {
      return StoreUsedUp(stream);
    }
    ++reader->blockIndex;
    reader->blockOffset = 0;
    block = &stream.blocks[reader->blockIndex];
  }

  uint32_t rest = block->blockUsed - reader->blockOffset;
  if (rest < kStoredHeaderSize) return WQMD_ERR_NOT_PLAYING;
  const uint8_t* at = block->blockData + reader->blockOffset;
  // Stored bytes 01 2C mean 300 payload bytes, so 303 must remain in this block; a record does not
  // span blocks.
  uint32_t length = uint32_t{at[0]} << 8 | at[1];
  if (length + kStoredHeaderSize > rest) return WQMD_ERR_NOT_PLAYING;

  if (typeOut != nullptr) *typeOut = at[2];
  // Points straight into the block's storage, so it is valid only until StreamRelease frees the
  // block.
  if (payloadOut != nullptr) *payloadOut = at + kStoredHeaderSize;
  if (lengthOut != nullptr) *lengthOut = length;
  reader->blockOffset += length + kStoredHeaderSize;
  return WQMD_OK;
}

}  // namespace wqmd
