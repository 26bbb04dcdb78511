// The music block decoder: music blocks (compressed or plain sub-block
// data) to MIDI short messages with millisecond delays, or to the playing
// time of a block.  All buffers live in a 40000-byte work area of the owner.
#pragma once

#include <cstdint>

namespace wqmd {

inline constexpr uint32_t kDecoderWorkAreaSize = 40000;
inline constexpr uint32_t kDecoderClearedBytes = 10000;
inline constexpr uint32_t kStateSlotsOffset = 0;
inline constexpr uint32_t kControllerTableOffset = 240;
inline constexpr uint32_t kReplayListOffset = 2288;
inline constexpr uint32_t kSubBlockDataOffset = 12288;
inline constexpr uint32_t kSubBlockDataSize = 27712;
inline constexpr uint32_t kExpandedCapacity = 7000;
inline constexpr uint32_t kDefaultDivision = 120;

// Music block format: the compression marker, the sub-block kinds and the
// ids of the header entries.
inline constexpr uint32_t kCompressionMarkerSize = 4;
inline constexpr uint8_t kSubBlockHeader = 1;
inline constexpr uint8_t kSubBlockEvents = 2;
inline constexpr uint8_t kSubBlockEnd = 3;
inline constexpr uint32_t kHeaderEntrySize = 3;
inline constexpr uint8_t kEntryUnused = 1;
inline constexpr uint8_t kEntryDivision = 2;
inline constexpr uint8_t kEntryTempo = 3;
inline constexpr uint32_t kMaxMessageBytes = 10;
inline constexpr uint32_t kDefaultTempo = 120;

struct MusicDecoder {
  uint32_t division;
  uint32_t tempo;
  uint32_t divisor;
  uint32_t remainder;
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
// messageOut: at least 10 bytes.
uint32_t ParseEvent(const uint8_t* subBlock, uint32_t subBlockLength, uint32_t* positionInOut, uint32_t* ticksOut,
                    uint8_t* messageOut, uint32_t* messageLengthOut);
uint32_t TicksToMs(MusicDecoder* decoder, uint32_t ticks);
void RescaleRemainder(MusicDecoder* decoder, uint32_t newDivisor);

}  // namespace wqmd
