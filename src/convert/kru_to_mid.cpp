#include "convert/kru_to_mid.h"

#include <cstring>

#include "format/framing.h"
#include "frame/engine.h"
#include "frame/saturating.h"
#include "store/reader.h"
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

uint32_t ConvertHeaderEntries(MusicDecoder* decoder, uint8_t* output, uint32_t* size, uint32_t capacity) {
  const uint8_t* entries = decoder->subBlock;
  const uint32_t length = decoder->subBlockLength;
  for (uint32_t pos = 1; pos < length; pos += kHeaderEntrySize) {
    if (length - pos < kHeaderEntrySize) return WQMD_ERR_CORRUPT;
    const uint8_t id = entries[pos];
    const uint32_t value = entries[pos + 1] + 256u * entries[pos + 2];
    if (id == kEntryUnused) continue;
    if (id == kEntryDivision) {
      // A division of 0 is no valid timebase: the header keeps the one in force.
      if (value != 0) decoder->clock.division = value;
      uint32_t status = StartFile(decoder, output, size, capacity);
      if (status != WQMD_OK) return status;
      continue;
    }
    if (id != kEntryTempo) return WQMD_ERR_CORRUPT;
    if (value == 0) continue;
    decoder->clock.tempo = value;
    uint32_t status = EnsureFileStarted(decoder, output, size, capacity);
    if (status != WQMD_OK) return status;
    if (!Fits(*size, kMidTempoReserve, capacity)) return WQMD_ERR_OUTPUT_FULL;
    // 1 to 3 beats per minute would need more than the three tempo bytes:
    // they are written as the slowest tempo the event can carry.
    uint32_t microseconds = kMicrosecondsPerMinute / value;
    if (microseconds > kMidLargestTempo) microseconds = kMidLargestTempo;
    const uint8_t delta = 0x00;
    const uint8_t body[kMidTempoEventSize - 1] = {0xFF,
                                                  0x51,
                                                  0x03,
                                                  static_cast<uint8_t>(microseconds >> 16),
                                                  static_cast<uint8_t>(microseconds >> 8),
                                                  static_cast<uint8_t>(microseconds)};
    AppendBytes(output, size, &delta, 1, body, sizeof body);
  }
  return WQMD_OK;
}

// Events are copied as parsed: every one keeps its status byte and all its
// data bytes.  An event that does not parse ends its sub-block only.
uint32_t ConvertEvents(MusicDecoder* decoder, uint8_t* output, uint32_t* size, uint32_t capacity) {
  uint8_t message[kEventMessageMax];
  uint8_t delta[kVarLenMaxBytes];
  for (;;) {
    uint32_t ticks = 0;
    uint32_t messageLength = 0;
    if (ParseEvent(decoder->subBlock, decoder->subBlockLength, &decoder->eventPos, &ticks, message, &messageLength) !=
        WQMD_OK) {
      return WQMD_OK;
    }
    uint32_t status = EnsureFileStarted(decoder, output, size, capacity);
    if (status != WQMD_OK) return status;
    uint32_t deltaLength = 0;
    WriteVarLen(ticks, delta, &deltaLength);
    if (!Fits(*size, uint64_t{deltaLength} + messageLength, capacity)) return WQMD_ERR_OUTPUT_FULL;
    AppendBytes(output, size, delta, deltaLength, message, messageLength);
  }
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

  // The temporary stream receives no bytes: it only gives ReaderOpen a
  // stream to open on, so that the reader's work area and decoder are set up.
  uint32_t streamId = 0;
  if (WqMDOpen(&streamId) != WQMD_OK) return WQMD_ERR_NO_MEMORY;
  if (ReaderOpen(engine, streamId, &engine->reader) != WQMD_OK) {
    WqMDClose(streamId);
    return WQMD_ERR_NO_MEMORY;
  }

  uint32_t cause = WQMD_OK;
  ConvertRecords(engine, stream, streamSize, output, capacity, outputSize, &cause);
  ReaderClose(engine, &engine->reader);
  WqMDClose(streamId);
  return cause;
}

uint32_t ConvertRecords(EngineContext* engine, const uint8_t* stream, uint32_t streamSize, uint8_t* output,
                        uint32_t capacity, uint32_t* outputSize, uint32_t* causeOut) {
  // The write position is kept here and handed out on every way out, so
  // that the walk also runs for a caller that passed no size variable.
  uint32_t size = 0;
  auto finish = [&](uint32_t cause) {
    if (outputSize != nullptr) *outputSize = size;
    if (causeOut != nullptr) *causeOut = cause;
    return KruToMidHostStatus(cause);
  };
  MusicDecoder* decoder = &engine->reader.decoder;
  RecordCursor cursor;
  CursorInit(&cursor, stream, streamSize, 0);
  const uint8_t* payload = nullptr;
  uint32_t type = 0;
  uint32_t length = 0;
  while (CursorNextRecord(&cursor, &payload, &type, &length) == 0) {
    if (type == WQMD_REC_END) break;
    if (type != WQMD_REC_MUSIC) continue;
    if (length > engine->workBufferSize) return finish(WQMD_ERR_RECORD_TOO_BIG);
    if (length != 0) std::memcpy(engine->workBuffer, payload, length);
    const uint32_t status = ConvertBlock(decoder, engine->workBuffer, length, output, &size, capacity);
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
  if (decoder->started == 0) {
    const uint32_t status = DecoderStart(decoder, block, blockLength);
    if (status != WQMD_OK) return status;
  }
  // Every music record is loaded: the conversion walks the records itself
  // and does not wait for the decoder to ask for the next one.
  uint32_t status = DecoderLoadPayload(decoder, block, blockLength);
  if (status != WQMD_OK) return status;

  for (;;) {
    decoder->eventPos = 0;
    status = DecoderNextSubBlock(decoder);
    if (status == WQMD_ST_NEED_BLOCK) return WQMD_OK;
    if (status != WQMD_OK) return status;
    switch (decoder->subBlock[0]) {
      case kSubBlockHeader:
        status = ConvertHeaderEntries(decoder, output, size, capacity);
        break;
      case kSubBlockEvents:
        status = ConvertEvents(decoder, output, size, capacity);
        break;
      case kSubBlockEnd:
        // Ends this block only; a later music record is converted all the same.
        return WQMD_OK;
      default:
        return WQMD_ERR_CORRUPT;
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
