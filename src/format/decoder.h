// The music block decoder: music blocks (compressed or plain sub-block
// data) to MIDI short messages with millisecond delays, or to the playing
// time of a block.  All buffers live in a 40000-byte work area of the owner.
#pragma once

#include <cstdint>

#include "format/timing_clock.h"

namespace wqmd {

inline constexpr uint32_t kDecoderWorkAreaSize = 40000;
inline constexpr uint32_t kDecoderClearedBytes = 10000;
inline constexpr uint32_t kStateSlotsOffset = 0;
inline constexpr uint32_t kControllerTableOffset = 240;
inline constexpr uint32_t kReplayListOffset = 2288;
inline constexpr uint32_t kSubBlockDataOffset = 12288;
inline constexpr uint32_t kSubBlockDataSize = 27712;
inline constexpr uint32_t kExpandedCapacity = 7000;

// Music block format: the compression marker, the sub-block kinds and the
// ids of the header entries.
inline constexpr uint32_t kCompressionMarkerSize = 4;
// A compressed block begins with this marker: 0x00 0x04 announces a
// compressed block and 0x02 names the lossless codec; the last byte is not
// looked at.
inline constexpr uint8_t kCompressionMarker[kCompressionMarkerSize] = {0x00, 0x04, 0x02, 0x00};
inline constexpr uint8_t kSubBlockHeader = 1;
inline constexpr uint8_t kSubBlockEvents = 2;
inline constexpr uint8_t kSubBlockEnd = 3;
inline constexpr uint32_t kHeaderEntrySize = 3;
inline constexpr uint8_t kEntryUnused = 1;
inline constexpr uint8_t kEntryDivision = 2;
inline constexpr uint8_t kEntryTempo = 3;
inline constexpr uint32_t kMaxMessageBytes = 10;

struct MusicDecoder {
  TimingClock clock;
  uint32_t eventPos;
  uint32_t started;
  uint32_t compressed;
  uint32_t decompressor;
  uint8_t* data;
  uint32_t dataLength;
  uint32_t readOffset;
  const uint8_t* subBlock;
  uint32_t subBlockLength;
  uint32_t reloadPending;
  uint8_t* workArea;
  uint8_t* controllerTable;
  uint8_t* replayList;
  uint32_t replayIndex;
  uint32_t replayLength;
  uint32_t replayPending;
};

enum class BlockCoding : uint8_t { kPlain, kCompressed, kUnknownCodec };
// How a music block of at least kCompressionMarkerSize bytes is coded.
BlockCoding BlockCodingOf(const uint8_t* block);

void DecoderInit(MusicDecoder* decoder, uint8_t* workArea);
// messageOut: 4 bytes, status first.
uint32_t DecoderNextEvent(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength, uint32_t* delayOut,
                          uint8_t* messageOut);
uint32_t DecoderMeasureBlock(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength, uint32_t* durationOut);
void DecoderDestroy(MusicDecoder* decoder);

// The starting steps, on the first block a decoder sees: decides once whether
// its blocks are compressed (and then creates the decompressor).
uint32_t DecoderStart(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength);
uint32_t DecoderLoadPayload(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength);
uint32_t DecoderNextSubBlock(MusicDecoder* decoder);

// One walk of a music block for every reader of it (play, measure, convert).
// DecoderLoadBlock starts the decoder on its first block (a refusal there is
// the block's) and loads the block's sub-block data; DecoderNextItem then
// hands out what the block holds, in order, until WQMD_ST_NEED_BLOCK (the
// data is used up, the next block is due) or a refusal of the block's
// structure (WQMD_ERR_CORRUPT).
enum class BlockItemKind : uint8_t {
  kHeaderEntry,  // entryId, entryValue; a timebase or tempo is already in the clock
  kEvent,        // ticks and the message as stored, status byte first
  kBrokenEvent,  // an event that does not parse; the walk stays on it until passed
  kEnd,          // the end-of-music sub-block; the walk stays on it until passed
};

struct BlockItem {
  BlockItemKind kind;
  uint8_t entryId;
  uint32_t entryValue;
  uint32_t ticks;
  uint32_t messageLength;
  const uint8_t* messageAt;           // the message where it is stored, while the item is visited
  uint8_t message[kMaxMessageBytes];  // of the first four, those past messageLength are 0
};

uint32_t DecoderLoadBlock(MusicDecoder* decoder, const uint8_t* block, uint32_t blockLength);
uint32_t DecoderNextItem(MusicDecoder* decoder, BlockItem* item);
// Passes over the rest of the current sub-block (a broken event, the end).
void DecoderPassSubBlock(MusicDecoder* decoder);
// messageOut: at least 10 bytes.
uint32_t ParseEvent(const uint8_t* subBlock, uint32_t subBlockLength, uint32_t* positionInOut, uint32_t* ticksOut,
                    uint8_t* messageOut, uint32_t* messageLengthOut);

}  // namespace wqmd
