// Music block decoder.  The decoder keeps its own copy of a block's sub-block
// data in the work area, so callers may hand in blocks that live only for the
// call.  Nothing here allocates: every buffer is a fixed region of the work
// area that the owner provides.
#include "format/decoder.h"

#include <cstring>

#include "format/block_walk.h"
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

}  // namespace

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
  uint32_t position = *positionInOut;
  if (position == 0) {
    if (subBlockLength == 0 || subBlock[0] != kSubBlockEvents) return WQMD_ERR_CORRUPT;
    position = 1;
  }
  if (position >= subBlockLength) {
    *positionInOut = position;
    return WQMD_ST_BLOCK_END;
  }
  const uint32_t status =
      walk_detail::ParseEventAt<true>(subBlock, subBlockLength, &position, ticksOut, messageOut, messageLengthOut);
  if (status == WQMD_OK) *positionInOut = position;
  return status;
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

namespace {

// Hands out the next item and stops after it.
struct TakeOneItem {
  static constexpr bool kNeedsMessage = true;
  BlockItem* item;
  WalkStep operator()(const BlockItem& next) {
    *item = next;
    return WalkStep::kStop;
  }
};

// Goes on to the next event: a header entry has done its work on the clock
// by the time it is visited.
struct TakeNextEvent {
  static constexpr bool kNeedsMessage = true;
  BlockItemKind kind = BlockItemKind::kEnd;
  uint32_t ticks = 0;
  uint8_t message[4] = {};
  WalkStep operator()(const BlockItem& item) {
    if (item.kind == BlockItemKind::kHeaderEntry) return WalkStep::kNext;
    kind = item.kind;
    if (kind == BlockItemKind::kEvent) {
      ticks = item.ticks;
      std::memcpy(message, item.message, 4);
    }
    return WalkStep::kStop;
  }
};

// The ticks between two header entries are timed at once: with the carried
// remainder the delay of a sum is the sum of the delays.  The walk has
// applied an entry by the time it hands it out, so the clock it found is
// kept to time the ticks before it.
struct SumBlockTime {
  static constexpr bool kNeedsMessage = false;
  MusicDecoder* decoder;
  TimingClock clock;
  uint64_t ticks = 0;
  uint64_t total = 0;
  bool broken = false;
  WalkStep operator()(const BlockItem& item) {
    switch (item.kind) {
      case BlockItemKind::kEvent:
        ticks += item.ticks;
        return WalkStep::kNext;
      case BlockItemKind::kHeaderEntry:
        total += TicksToMs(&clock, ticks);
        ticks = 0;
        ApplyHeaderEntry(&clock, item.entryId, item.entryValue);
        decoder->clock = clock;
        return WalkStep::kNext;
      case BlockItemKind::kBrokenEvent:
        broken = true;
        return WalkStep::kStop;
      case BlockItemKind::kEnd:
        // What follows the end of the music counts all the same.
        return WalkStep::kPassSubBlock;
    }
    return WalkStep::kStop;
  }
};

}  // namespace

uint32_t DecoderNextItem(MusicDecoder* decoder, BlockItem* item) {
  TakeOneItem take{item};
  return WalkBlock(decoder, take);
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
  TakeNextEvent take;
  const uint32_t status = WalkBlock(decoder, take);
  if (status != WQMD_OK) return status;
  // The end stays where it is: every later call answers the end again.
  if (take.kind == BlockItemKind::kEnd) return WQMD_ST_MUSIC_END;
  if (take.kind == BlockItemKind::kBrokenEvent) return WQMD_ERR_CORRUPT;
  if (take.message[0] >= 0xA0 && take.message[0] <= 0xEF) CacheEvent(decoder, take.message);
  *delayOut = TicksToMs(&decoder->clock, take.ticks);
  std::memcpy(messageOut, take.message, 4);
  return WQMD_OK;
}

uint32_t DecoderMeasureBlock(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength, uint32_t* durationOut) {
  *durationOut = 0;
  uint32_t status = DecoderLoadBlock(decoder, block, blockLength);
  if (status == WQMD_OK) {
    SumBlockTime sum{decoder, decoder->clock};
    status = WalkBlock(decoder, sum);
    if (status == WQMD_ST_NEED_BLOCK) {
      sum.total += TicksToMs(&sum.clock, sum.ticks);
      decoder->clock = sum.clock;
      *durationOut = SaturateToU32(sum.total);
      return WQMD_OK;
    }
    if (status == WQMD_OK && sum.broken) status = WQMD_ERR_CORRUPT;
  }
  // Every call measures the block it is given: a block refused half-way
  // must not leave the rest of its data to be counted for the next one.
  if (decoder->started) decoder->reloadPending = 1;
  return status;
}

}  // namespace wqmd
