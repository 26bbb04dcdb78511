// Music block decoder.  The decoder keeps its own copy of a block's sub-block
// data in the work area, so callers may hand in blocks that live only for the
// call.  Nothing here allocates: every buffer is a fixed region of the work
// area that the owner provides.
#include "format/decoder.h"

#include <cstring>

#include "format/channel_cache.h"
#include "frame/saturating.h"
#include "wqlossless.h"
#include "wqmd.h"

namespace wqmd {

namespace {

// What the decoder points at when it has no sub-block it may read: before the
// first load, and after a sub-block turned out to run past its data.  A
// one-byte sub-block of an unknown kind, so that every look at the current
// sub-block answers WQMD_ERR_CORRUPT instead of reading beyond the loaded
// bytes.
constexpr uint8_t kCorruptSubBlock[1] = {0};
constexpr uint8_t kBeforeFirstSubBlock[1] = {kSubBlockEvents};

uint32_t ReplayNextEvent(MusicDecoder* decoder, uint32_t* delayOut, uint8_t* messageOut) {
  const uint8_t* entry = decoder->replayList + decoder->replayIndex;
  const uint8_t status = entry[0];
  const bool oneDataByte = status >= 0xC0 && status <= 0xDF;
  const uint32_t size = oneDataByte ? 2 : 3;
  messageOut[0] = status;
  messageOut[1] = entry[1];
  messageOut[2] = oneDataByte ? 0 : entry[2];
  messageOut[3] = 0;
  *delayOut = 0;
  decoder->replayIndex += size;
  if (decoder->replayIndex >= decoder->replayLength) decoder->replayPending = 0;
  return WQMD_OK;
}

// The event parser, inline in the walk: it runs once for every event played,
// measured or converted.
inline uint32_t ParseEventInline(const uint8_t* subBlock, uint32_t subBlockLength, uint32_t* positionInOut,
                                 uint32_t* ticksOut, uint8_t* messageOut, uint32_t* messageLengthOut) {
  uint32_t position = *positionInOut;
  if (position == 0) {
    if (subBlockLength == 0 || subBlock[0] != kSubBlockEvents) return WQMD_ERR_CORRUPT;
    position = 1;
  }
  if (position >= subBlockLength) {
    *positionInOut = position;
    return WQMD_ST_BLOCK_END;
  }
  uint32_t delta = subBlock[position++] & 0x7Fu;
  while (position < subBlockLength && subBlock[position] < 0x80) delta = delta * 128 + subBlock[position++];
  if (position == subBlockLength) return WQMD_ERR_CORRUPT;
  uint32_t length = 0;
  messageOut[length++] = subBlock[position++];
  while (position < subBlockLength && subBlock[position] < 0x80) {
    if (length == kMaxMessageBytes) return WQMD_ERR_CORRUPT;
    messageOut[length++] = subBlock[position++];
  }
  *positionInOut = position;
  *ticksOut = delta;
  *messageLengthOut = length;
  return WQMD_OK;
}

// A timebase or tempo entry takes effect on the clock; false for an id that
// is neither and not the unused one.
bool ApplyHeaderEntry(TimingClock* clock, uint8_t id, uint32_t value) {
  if (id == kEntryDivision) {
    ClockSetDivision(clock, value);
  } else if (id == kEntryTempo) {
    ClockSetTempo(clock, value);
  } else if (id != kEntryUnused) {
    return false;
  }
  return true;
}

}  // namespace

BlockCoding BlockCodingOf(const uint8_t* block) {
  if (block[0] != kCompressionMarker[0] || block[1] != kCompressionMarker[1]) return BlockCoding::kPlain;
  return block[2] == kCompressionMarker[2] ? BlockCoding::kCompressed : BlockCoding::kUnknownCodec;
}

uint32_t DecoderStart(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength) {
  if (block == nullptr || blockLength < kCompressionMarkerSize) return WQMD_ST_NEED_BLOCK;
  const BlockCoding coding = BlockCodingOf(block);
  if (coding == BlockCoding::kUnknownCodec) return WQMD_ERR_BAD_COMPRESSION;
  if (coding == BlockCoding::kCompressed) {
    uint32_t handle = 0;
    const uint32_t status = WqLosslessDecompressCreate(&handle);
    if (status != 0) return status;
    decoder->compressed = 1;
    decoder->decompressor = handle;
  } else {
    decoder->compressed = 0;
  }
  decoder->started = 1;
  decoder->eventPos = 0;
  decoder->reloadPending = 1;
  return WQMD_OK;
}

void DecoderInit(MusicDecoder* decoder, uint8_t* workArea) {
  std::memset(decoder, 0, sizeof *decoder);
  ClockInit(&decoder->clock);
  decoder->workArea = workArea;
  decoder->data = workArea + kSubBlockDataOffset;
  decoder->controllerTable = workArea + kControllerTableOffset;
  decoder->replayList = workArea + kReplayListOffset;
  // Until a block is loaded there is no sub-block; a look at it answers
  // WQMD_ERR_CORRUPT rather than following a null pointer.
  decoder->subBlock = kCorruptSubBlock;
  decoder->subBlockLength = sizeof kCorruptSubBlock;
  std::memset(workArea, 0, kDecoderClearedBytes);
}

void DecoderDestroy(MusicDecoder* decoder) {
  if (decoder->decompressor != 0) {
    WqLosslessDecompressDestroy(decoder->decompressor);
    decoder->decompressor = 0;
  }
}

uint32_t DecoderLoadPayload(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength) {
  if (block == nullptr) blockLength = 0;
  uint32_t loaded = 0;
  if (decoder->compressed) {
    // Without its marker there is no source to expand.
    if (blockLength < kCompressionMarkerSize) return WQMD_ERR_CORRUPT;
    uint32_t status = WqLosslessDecompressReset(decoder->decompressor);
    if (status != 0) return status;
    uint8_t info[WQLOSSLESS_BLOCK_INFO_SIZE] = {};
    info[0] = static_cast<uint8_t>(WQLOSSLESS_BLOCK_INFO_SIZE);
    status = WqLosslessDecompressBlock(decoder->decompressor, block + kCompressionMarkerSize, blockLength - kCompressionMarkerSize,
                                       decoder->data, kExpandedCapacity, info);
    if (status != 0) return status;
    const uint8_t* field = info + WQLOSSLESS_BLOCK_INFO_OUTPUT_LENGTH;
    loaded = field[0] | uint32_t{field[1]} << 8 | uint32_t{field[2]} << 16 | uint32_t{field[3]} << 24;
    // A library that claims more than it was allowed to write is not believed.
    if (loaded > kExpandedCapacity) return WQMD_ERR_CORRUPT;
  } else {
    if (blockLength > kSubBlockDataSize) return WQMD_ERR_CORRUPT;
    if (blockLength != 0) std::memcpy(decoder->data, block, blockLength);
    loaded = blockLength;
  }
  decoder->readOffset = 0;
  decoder->reloadPending = 0;
  decoder->dataLength = loaded;
  return WQMD_OK;
}

uint32_t DecoderNextSubBlock(MusicDecoder* decoder) {
  if (decoder->readOffset >= decoder->dataLength) {
    decoder->reloadPending = 1;
    return WQMD_ST_NEED_BLOCK;
  }
  const uint32_t n = decoder->data[decoder->readOffset];
  decoder->subBlock = decoder->data + decoder->readOffset + 1;
  decoder->subBlockLength = n + 1;
  decoder->readOffset += n + 2;
  if (decoder->readOffset > decoder->dataLength) {
    decoder->subBlock = kCorruptSubBlock;
    decoder->subBlockLength = sizeof kCorruptSubBlock;
    decoder->eventPos = 0;
    return WQMD_ERR_CORRUPT;
  }
  return WQMD_OK;
}

uint32_t ParseEvent(const uint8_t* subBlock, uint32_t subBlockLength, uint32_t* positionInOut, uint32_t* ticksOut,
                    uint8_t* messageOut, uint32_t* messageLengthOut) {
  return ParseEventInline(subBlock, subBlockLength, positionInOut, ticksOut, messageOut, messageLengthOut);
}

uint32_t DecoderLoadBlock(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength) {
  if (!decoder->started) {
    const uint32_t status = DecoderStart(decoder, block, blockLength);
    if (status != WQMD_OK) return status;
  }
  const uint32_t status = DecoderLoadPayload(decoder, block, blockLength);
  if (status != WQMD_OK) return status;
  // The walk begins at the end of an empty event sub-block, so that its first
  // step takes the first sub-block of the data, or finds there is none.
  decoder->subBlock = kBeforeFirstSubBlock;
  decoder->subBlockLength = sizeof kBeforeFirstSubBlock;
  decoder->eventPos = sizeof kBeforeFirstSubBlock;
  return WQMD_OK;
}

// eventPos 0 stands before the kind byte of the current sub-block; any other
// value is the position of its next header entry or event.
uint32_t DecoderNextItem(MusicDecoder* decoder, BlockItem* item) {
  for (;;) {
    if (decoder->eventPos == 0) {
      switch (decoder->subBlock[0]) {
        case kSubBlockHeader:
        case kSubBlockEvents:
          decoder->eventPos = 1;
          break;
        case kSubBlockEnd:
          item->kind = BlockItemKind::kEnd;
          return WQMD_OK;
        default:
          return WQMD_ERR_CORRUPT;
      }
    }
    if (decoder->eventPos < decoder->subBlockLength) break;
    decoder->eventPos = 0;
    const uint32_t status = DecoderNextSubBlock(decoder);
    if (status != WQMD_OK) return status;
  }

  const uint8_t* subBlock = decoder->subBlock;
  if (subBlock[0] == kSubBlockHeader) {
    const uint32_t position = decoder->eventPos;
    if (decoder->subBlockLength - position < kHeaderEntrySize) return WQMD_ERR_CORRUPT;
    const uint8_t id = subBlock[position];
    const uint32_t value = subBlock[position + 1] + 256u * subBlock[position + 2];
    if (!ApplyHeaderEntry(&decoder->clock, id, value)) return WQMD_ERR_CORRUPT;
    decoder->eventPos = position + kHeaderEntrySize;
    item->kind = BlockItemKind::kHeaderEntry;
    item->entryId = id;
    item->entryValue = value;
    return WQMD_OK;
  }

  // The player hands on the first four bytes: those past a shorter message are 0.
  std::memset(item->message, 0, 4);
  // Parsed on locals: the message bytes it stores could otherwise alias the
  // decoder's fields and have them read again for every byte.
  uint32_t position = decoder->eventPos;
  uint32_t ticks = 0;
  uint32_t length = 0;
  const uint32_t status =
      ParseEventInline(subBlock, decoder->subBlockLength, &position, &ticks, item->message, &length);
  decoder->eventPos = position;
  item->ticks = ticks;
  item->messageLength = length;
  item->kind = status == WQMD_OK ? BlockItemKind::kEvent : BlockItemKind::kBrokenEvent;
  return WQMD_OK;
}

void DecoderPassSubBlock(MusicDecoder* decoder) { decoder->eventPos = decoder->subBlockLength; }

uint32_t DecoderNextEvent(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength, uint32_t* delayOut,
                          uint8_t* messageOut) {
  if (decoder->replayPending) {
    if (decoder->replayIndex < decoder->replayLength) return ReplayNextEvent(decoder, delayOut, messageOut);
    decoder->replayPending = 0;
  }
  if (!decoder->started || decoder->reloadPending) {
    const uint32_t status = DecoderLoadBlock(decoder, block, blockLength);
    if (status != WQMD_OK) return status;
  }
  BlockItem item;
  for (;;) {
    const uint32_t status = DecoderNextItem(decoder, &item);
    if (status != WQMD_OK) return status;
    if (item.kind == BlockItemKind::kEvent) break;
    // The end stays where it is: every later call answers the end again.
    if (item.kind == BlockItemKind::kEnd) return WQMD_ST_MUSIC_END;
    if (item.kind == BlockItemKind::kBrokenEvent) return WQMD_ERR_CORRUPT;
  }
  if (item.message[0] >= 0xA0 && item.message[0] <= 0xEF) CacheEvent(decoder, item.message);
  *delayOut = TicksToMs(&decoder->clock, item.ticks);
  std::memcpy(messageOut, item.message, 4);
  return WQMD_OK;
}

uint32_t DecoderMeasureBlock(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength, uint32_t* durationOut) {
  *durationOut = 0;
  uint32_t status = DecoderLoadBlock(decoder, block, blockLength);
  // The ticks between two header entries are timed at once: with the carried
  // remainder the delay of a sum is the sum of the delays.  The walk has
  // applied an entry by the time it hands it out, so the clock it found is
  // kept to time the ticks before it.
  TimingClock clock = decoder->clock;
  uint64_t ticks = 0;
  uint64_t total = 0;
  BlockItem item;
  while (status == WQMD_OK) {
    status = DecoderNextItem(decoder, &item);
    if (status == WQMD_ST_NEED_BLOCK) {
      total += TicksToMs(&clock, ticks);
      decoder->clock = clock;
      *durationOut = SaturateToU32(total);
      return WQMD_OK;
    }
    if (status != WQMD_OK) break;
    if (item.kind == BlockItemKind::kEvent) {
      ticks += item.ticks;
    } else if (item.kind == BlockItemKind::kHeaderEntry) {
      total += TicksToMs(&clock, ticks);
      ticks = 0;
      ApplyHeaderEntry(&clock, item.entryId, item.entryValue);
      decoder->clock = clock;
    } else if (item.kind == BlockItemKind::kBrokenEvent) {
      status = WQMD_ERR_CORRUPT;
    } else {
      // What follows the end of the music counts all the same.
      DecoderPassSubBlock(decoder);
    }
  }
  // Every call measures the block it is given: a block refused half-way
  // must not leave the rest of its data to be counted for the next one.
  if (decoder->started) decoder->reloadPending = 1;
  return status;
}

}  // namespace wqmd
