// The walk of a loaded music block: the one place that reads sub-blocks,
// header entries and events.  It hands every item to a visitor, which says
// after each one how the walk goes on, so that measuring, converting and
// playing run the same walk with their own work inlined into its loops.
// DecoderNextItem is this walk stopped after one item.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "format/decoder.h"
#include "wqmd.h"

namespace wqmd {

// What a visitor asks for after an item.  An event or a header entry is
// behind the walk by the time it is visited, so kStop resumes after it; a
// broken event and the end are not, so kStop leaves the walk on them and
// only kPassSubBlock goes past.
enum class WalkStep : uint8_t { kNext, kStop, kPassSubBlock };

// A timebase or tempo entry takes effect on the clock; false for an id that
// is neither and not the unused one.
bool ApplyHeaderEntry(TimingClock* clock, uint8_t id, uint32_t value);

namespace walk_detail {

// One event at the position: WQMD_OK with the position past it, or
// WQMD_ERR_CORRUPT with the position untouched.  A visitor that leaves the
// message alone (kNeedsMessage false) has its length checked all the same;
// a copied message has those of its first four bytes past its length 0.
template <bool kCopyMessage>
inline uint32_t ParseEventAt(const uint8_t* subBlock, uint32_t subBlockLength, uint32_t* positionInOut,
                             uint32_t* ticksOut, uint8_t* messageOut, uint32_t* messageLengthOut) {
  uint32_t position = *positionInOut;
  // Most events are a one-byte delta and a message of one to three bytes:
  // with five bytes left, the byte that ends the message is among them and
  // no byte needs a bound check of its own.
  if (subBlockLength - position >= 5 && subBlock[position + 1] >= 0x80) {
    const uint8_t* at = subBlock + position;
    // Branches, not arithmetic on the bytes: the next event's position is
    // then guessed ahead instead of waiting for the bytes to be loaded.
    const uint32_t length = at[2] >= 0x80 ? 1 : at[3] >= 0x80 ? 2 : at[4] >= 0x80 ? 3 : 0;
    if (length != 0) {
      if constexpr (kCopyMessage) {
        messageOut[0] = at[1];
        messageOut[1] = length > 1 ? at[2] : 0;
        messageOut[2] = length > 2 ? at[3] : 0;
        messageOut[3] = 0;
      }
      *positionInOut = position + 1 + length;
      *ticksOut = at[0] & 0x7Fu;
      *messageLengthOut = length;
      return WQMD_OK;
    }
  }
  uint32_t delta = subBlock[position++] & 0x7Fu;
  while (position < subBlockLength && subBlock[position] < 0x80) delta = delta * 128 + subBlock[position++];
  if (position == subBlockLength) return WQMD_ERR_CORRUPT;
  const uint32_t start = position;
  if constexpr (kCopyMessage) {
    std::memset(messageOut, 0, 4);
    messageOut[0] = subBlock[position];
  }
  ++position;
  while (position < subBlockLength && subBlock[position] < 0x80) {
    if (position - start == kMaxMessageBytes) return WQMD_ERR_CORRUPT;
    if constexpr (kCopyMessage) messageOut[position - start] = subBlock[position];
    ++position;
  }
  *positionInOut = position;
  *ticksOut = delta;
  *messageLengthOut = position - start;
  return WQMD_OK;
}

}  // namespace walk_detail

// Walks from where the decoder stands until the visitor stops it
// (WQMD_OK), the data is used up (WQMD_ST_NEED_BLOCK) or the block's
// structure is refused (WQMD_ERR_CORRUPT).  Visit has a call operator
// taking const BlockItem& and returning WalkStep, and a static constexpr
// bool kNeedsMessage; without it an event's message bytes are not copied
// (a visitor may still read them where they are stored, at messageAt).
// eventPos 0 stands before the kind byte of the current sub-block; any
// other value is the position of its next header entry or event.
template <typename Visit>
inline uint32_t WalkBlock(MusicDecoder* decoder, Visit& visit) {
  BlockItem item;
  for (;;) {
    const uint8_t* subBlock = decoder->subBlock;
    const uint32_t length = decoder->subBlockLength;
    uint32_t position = decoder->eventPos;
    if (position == 0) {
      switch (subBlock[0]) {
        case kSubBlockHeader:
        case kSubBlockEvents:
          position = 1;
          break;
        case kSubBlockEnd:
          item.kind = BlockItemKind::kEnd;
          if (visit(item) != WalkStep::kPassSubBlock) return WQMD_OK;
          position = length;
          break;
        default:
          return WQMD_ERR_CORRUPT;
      }
    }

    if (subBlock[0] == kSubBlockHeader) {
      while (position < length) {
        decoder->eventPos = position;
        if (length - position < kHeaderEntrySize) return WQMD_ERR_CORRUPT;
        const uint8_t id = subBlock[position];
        const uint32_t value = subBlock[position + 1] + 256u * subBlock[position + 2];
        if (!ApplyHeaderEntry(&decoder->clock, id, value)) return WQMD_ERR_CORRUPT;
        position += kHeaderEntrySize;
        item.kind = BlockItemKind::kHeaderEntry;
        item.entryId = id;
        item.entryValue = value;
        const WalkStep step = visit(item);
        if (step == WalkStep::kStop) {
          decoder->eventPos = position;
          return WQMD_OK;
        }
        if (step == WalkStep::kPassSubBlock) position = length;
      }
    } else {
      // The events are parsed on locals: the message bytes stored could
      // otherwise alias the decoder's fields and have them read again.
      while (position < length) {
        uint32_t ticks = 0;
        uint32_t messageLength = 0;
        if (walk_detail::ParseEventAt<Visit::kNeedsMessage>(subBlock, length, &position, &ticks, item.message,
                                                            &messageLength) != WQMD_OK) {
          item.kind = BlockItemKind::kBrokenEvent;
          if (visit(item) != WalkStep::kPassSubBlock) {
            decoder->eventPos = position;
            return WQMD_OK;
          }
          position = length;
          break;
        }
        item.kind = BlockItemKind::kEvent;
        item.ticks = ticks;
        item.messageLength = messageLength;
        item.messageAt = subBlock + position - messageLength;
        const WalkStep step = visit(item);
        if (step == WalkStep::kStop) {
          decoder->eventPos = position;
          return WQMD_OK;
        }
        if (step == WalkStep::kPassSubBlock) position = length;
      }
    }
    decoder->eventPos = 0;
    const uint32_t status = DecoderNextSubBlock(decoder);
    if (status != WQMD_OK) return status;
  }
}

}  // namespace wqmd
