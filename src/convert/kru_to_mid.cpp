#include "convert/kru_to_mid.h"

#include <cstring>

#include "format/framing.h"
#include "frame/engine.h"
#include "frame/saturating.h"
#include "frame/memory.h"
#include "store/stream_table.h"
#include "wqlossless.h"
#include "wqmd.h"

namespace wqmd {
namespace {

constexpr uint32_t kMicrosecondsPerMinute = 60000000;

constexpr uint8_t kEndOfTrack[kMidEndOfTrackSize] = {0x00, 0xFF, 0x2F, 0x00};

// Every room check is made in 64 bits, so that a capacity close to 4 GB
// cannot wrap the sum and let a write past it.
bool Fits(uint32_t size, uint64_t more, uint32_t capacity) { return uint64_t{size} + more <= capacity; }

void PutBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// The header chunk and an empty track chunk header at offset 0, with the
// decoder's current division: whatever was written before is given up.
uint32_t StartFile(const MusicDecoder* decoder, uint8_t* output, uint32_t* size, uint32_t capacity) {
  if (capacity < kMidHeadersSize) return WQMD_ERR_OUTPUT_FULL;
  uint32_t length = 0;
  WriteFileHeader(output, &length, decoder->clock.division);
  WriteTrackHeader(output, length, 0);
  *size = kMidHeadersSize;
  return WQMD_OK;
}

// A stream whose first tempo or event comes before any timebase entry still
// gets its header chunk, with the decoder's default division; size 0 is the
// one sign that no header has been written yet.
uint32_t EnsureFileStarted(const MusicDecoder* decoder, uint8_t* output, uint32_t* size, uint32_t capacity) {
  return *size == 0 ? StartFile(decoder, output, size, capacity) : WQMD_OK;
}

// A timebase entry starts the file again from its header; a tempo entry
// becomes a tempo event.  The decoder's clock has taken either already.
uint32_t ConvertHeaderEntry(const MusicDecoder* decoder, const BlockItem& entry, uint8_t* output, uint32_t* size,
                            uint32_t capacity) {
  if (entry.entryId == kEntryDivision) return StartFile(decoder, output, size, capacity);
  if (entry.entryId != kEntryTempo || entry.entryValue == 0) return WQMD_OK;
  uint32_t status = EnsureFileStarted(decoder, output, size, capacity);
  if (status != WQMD_OK) return status;
  if (!Fits(*size, kMidTempoReserve, capacity)) return WQMD_ERR_OUTPUT_FULL;
  // 1 to 3 beats per minute would need more than the three tempo bytes:
  // they are written as the slowest tempo the event can carry.
  uint32_t microseconds = kMicrosecondsPerMinute / entry.entryValue;
  if (microseconds > kMidLargestTempo) microseconds = kMidLargestTempo;
  const uint8_t delta = 0x00;
  const uint8_t body[kMidTempoEventSize - 1] = {0xFF,
                                                0x51,
                                                0x03,
                                                static_cast<uint8_t>(microseconds >> 16),
                                                static_cast<uint8_t>(microseconds >> 8),
                                                static_cast<uint8_t>(microseconds)};
  AppendBytes(output, size, &delta, 1, body, sizeof body);
  return WQMD_OK;
}

// Events are copied as parsed: every one keeps its status byte and all its
// data bytes.
uint32_t ConvertEvent(const MusicDecoder* decoder, const BlockItem& event, uint8_t* output, uint32_t* size,
                      uint32_t capacity) {
  uint32_t status = EnsureFileStarted(decoder, output, size, capacity);
  if (status != WQMD_OK) return status;
  uint8_t delta[kVarLenMaxBytes];
  uint32_t deltaLength = 0;
  WriteVarLen(event.ticks, delta, &deltaLength);
  if (!Fits(*size, uint64_t{deltaLength} + event.messageLength, capacity)) return WQMD_ERR_OUTPUT_FULL;
  AppendBytes(output, size, delta, deltaLength, event.message, event.messageLength);
  return WQMD_OK;
}

}  // namespace

uint32_t EstimateMidSize(uint32_t streamSize, uint32_t* sizeOut) {
  if (streamSize == 0) return WQMD_ERR_BAD_SIZE;
  const uint64_t estimate = uint64_t{streamSize} * 3;
  if (sizeOut != nullptr) *sizeOut = SaturateToU32(estimate);
  return WQMD_OK;
}

uint32_t KruToMidHostStatus(uint32_t status) {
  switch (status) {
    case WQMD_OK:
    case WQMD_ERR_BUSY:
    case WQMD_ERR_RECORD_TOO_BIG:
    case WQMD_ERR_BAD_PARAM:
      return status;
    default:
      return WQMD_ERR_NO_MEMORY;
  }
}

uint32_t KruToMid(EngineContext* engine, const uint8_t* stream, uint32_t streamSize, uint8_t* output, uint32_t capacity,
                  uint32_t* outputSize) {
  if (engine == nullptr) return WQMD_ERR_NO_MEMORY;
  if ((stream == nullptr && streamSize != 0) || (output == nullptr && capacity != 0)) return WQMD_ERR_BAD_PARAM;
  if (engine->readerOpen != 0 || engine->reader.readerWorkArea != nullptr) return WQMD_ERR_BUSY;
  // A conversion uses up one stream identifier, as it always has, though it
  // opens no stream.
  if (!StreamUseId(engine)) return WQMD_ERR_NO_MEMORY;

  auto* workArea = static_cast<uint8_t*>(TrackedAlloc(engine, kDecoderWorkAreaSize));
  if (workArea == nullptr) return WQMD_ERR_NO_MEMORY;
  MusicDecoder decoder;
  DecoderInit(&decoder, workArea);
  uint32_t cause = WQMD_OK;
  ConvertRecords(&decoder, engine->workBuffer, engine->workBufferSize, stream, streamSize, output, capacity,
                 outputSize, &cause);
  DecoderDestroy(&decoder);
  TrackedFree(engine, workArea);
  return cause;
}

uint32_t ConvertRecords(MusicDecoder* decoder, uint8_t* workBuffer, uint32_t workBufferSize, const uint8_t* stream,
                        uint32_t streamSize, uint8_t* output, uint32_t capacity, uint32_t* outputSize,
                        uint32_t* causeOut) {
  // The write position is kept here and handed out on every way out, so
  // that the walk also runs for a caller that passed no size variable.
  uint32_t size = 0;
  auto finish = [&](uint32_t cause) {
    if (outputSize != nullptr) *outputSize = size;
    if (causeOut != nullptr) *causeOut = cause;
    return KruToMidHostStatus(cause);
  };
  RecordCursor cursor;
  CursorInit(&cursor, stream, streamSize, 0);
  const uint8_t* payload = nullptr;
  uint32_t type = 0;
  uint32_t length = 0;
  while (CursorNextRecord(&cursor, &payload, &type, &length) == 0) {
    if (type == WQMD_REC_END) break;
    if (type != WQMD_REC_MUSIC) continue;
    if (length > workBufferSize) return finish(WQMD_ERR_RECORD_TOO_BIG);
    if (length != 0) std::memcpy(workBuffer, payload, length);
    const uint32_t status = ConvertBlock(decoder, workBuffer, length, output, &size, capacity);
    if (status != WQMD_OK) return finish(status);
    if (size > capacity) return finish(WQMD_ERR_OUTPUT_FULL);
  }

  // No music at all, or music without a tempo or an event: the file still
  // gets its header chunk, so that what is written is always a valid file.
  if (size == 0) {
    const uint32_t status = StartFile(decoder, output, &size, capacity);
    if (status != WQMD_OK) return finish(status);
  }
  if (!Fits(size, kMidEndOfTrackSize, capacity)) return finish(WQMD_ERR_OUTPUT_FULL);
  std::memcpy(output + size, kEndOfTrack, kMidEndOfTrackSize);
  WriteTrackHeader(output, kMidFileHeaderSize, size + kMidEndOfTrackSize - kMidHeadersSize);
  size += kMidEndOfTrackSize;
  return finish(WQMD_OK);
}

uint32_t ConvertBlock(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength, uint8_t* output, uint32_t* size,
                      uint32_t capacity) {
  // Every music record is loaded: the conversion walks the records itself
  // and does not wait for the decoder to ask for the next one.
  uint32_t status = DecoderLoadBlock(decoder, block, blockLength);
  if (status != WQMD_OK) return status;
  BlockItem item;
  for (;;) {
    status = DecoderNextItem(decoder, &item);
    if (status == WQMD_ST_NEED_BLOCK) return WQMD_OK;
    if (status != WQMD_OK) return status;
    switch (item.kind) {
      case BlockItemKind::kHeaderEntry:
        status = ConvertHeaderEntry(decoder, item, output, size, capacity);
        break;
      case BlockItemKind::kEvent:
        status = ConvertEvent(decoder, item, output, size, capacity);
        break;
      case BlockItemKind::kBrokenEvent:
        // An event that does not parse ends its sub-block only.
        DecoderPassSubBlock(decoder);
        break;
      case BlockItemKind::kEnd:
        // Ends this block only; a later music record is converted all the same.
        return WQMD_OK;
    }
    if (status != WQMD_OK) return status;
  }
}

void WriteFileHeader(uint8_t* output, uint32_t* lengthOut, uint32_t division) {
  static constexpr uint8_t kHeader[12] = {'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01};
  std::memcpy(output, kHeader, sizeof kHeader);
  output[12] = static_cast<uint8_t>(division >> 8);
  output[13] = static_cast<uint8_t>(division);
  *lengthOut = kMidFileHeaderSize;
}

void WriteTrackHeader(uint8_t* output, uint32_t offset, uint32_t trackLength) {
  std::memcpy(output + offset, "MTrk", 4);
  PutBigEndian32(output + offset + 4, trackLength);
}

void AppendBytes(uint8_t* output, uint32_t* size, const uint8_t* prefix, uint32_t prefixLength, const uint8_t* body,
                 uint32_t bodyLength) {
  uint8_t* at = output + *size;
  if (prefixLength != 0) std::memcpy(at, prefix, prefixLength);
  if (bodyLength != 0) std::memcpy(at + prefixLength, body, bodyLength);
  *size += prefixLength + bodyLength;
}

void WriteVarLen(uint32_t value, uint8_t* bytesOut, uint32_t* countOut) {
  uint8_t groups[kVarLenMaxBytes];
  uint32_t count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t group = groups[count - 1 - i];
    bytesOut[i] = i + 1 < count ? static_cast<uint8_t>(group | 0x80) : group;
  }
  *countOut = count;
}

}  // namespace wqmd
