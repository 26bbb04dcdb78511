// Channel state cache.  Slots: 16 channels x 5 kinds x 3 bytes (set flag,
// first data byte, second data byte); controllers have a table of their own
// whose bit 7 marks a controller as seen, so that value 0 is replayed too.
#include "format/channel_cache.h"

#include "format/decoder.h"
#include "wqmd.h"

namespace wqmd {

namespace {

constexpr uint32_t kKinds = 5;
static_assert(kReplayListOffset + kReplayListCapacity <= kSubBlockDataOffset,
              "the longest replay list stays clear of the sub-block data");
constexpr uint32_t kKindKeyPressure = 0;
constexpr uint32_t kKindProgram = 2;
constexpr uint32_t kKindChannelPressure = 3;
constexpr uint32_t kKindPitchBend = 4;

uint8_t* Slot(MusicDecoder* decoder, uint32_t channel, uint32_t kind) {
  return decoder->workArea + kStateSlotsOffset + (channel * kKinds + kind) * 3;
}

void SetSlot(MusicDecoder* decoder, uint32_t channel, uint32_t kind, uint8_t d1, uint8_t d2) {
  uint8_t* slot = Slot(decoder, channel, kind);
  slot[0] = 1;
  slot[1] = d1;
  slot[2] = d2;
}

}  // namespace

uint32_t CacheEvent(MusicDecoder* decoder, const uint8_t* message) {
  const uint8_t status = message[0];
  const uint32_t channel = status & 0x0F;
  const uint8_t d1 = message[1] & 0x7F;
  const uint8_t d2 = message[2] & 0x7F;
  switch (status & 0xF0) {
    case 0xA0:
      SetSlot(decoder, channel, kKindKeyPressure, d1, d2);
      return WQMD_OK;
    case 0xB0:
      decoder->controllerTable[channel * 128 + d1] = static_cast<uint8_t>(d2 | 0x80);
      return WQMD_OK;
    case 0xC0:
      SetSlot(decoder, channel, kKindProgram, d1, 0);
      return WQMD_OK;
    case 0xD0:
      SetSlot(decoder, channel, kKindChannelPressure, d1, 0);
      return WQMD_OK;
    case 0xE0:
      SetSlot(decoder, channel, kKindPitchBend, d1, d2);
      return WQMD_OK;
    default:
      return WQMD_ERR_BAD_EVENT;
  }
}

void BuildReplay(MusicDecoder* decoder) {
  uint8_t* out = decoder->replayList;
  uint32_t length = 0;
  auto append = [&](uint8_t status, const uint8_t* slot, uint32_t dataBytes) {
    out[length++] = status;
    out[length++] = slot[1];
    if (dataBytes == 2) out[length++] = slot[2];
  };
  // Within a channel: key pressure, controllers (bank select among them)
  // before the program, pitch bend last.  At most 16 x 394 = 6304 bytes.
  for (uint32_t channel = 0; channel < 16; ++channel) {
    const uint8_t* slot = Slot(decoder, channel, kKindKeyPressure);
    if (slot[0]) append(static_cast<uint8_t>(0xA0 + channel), slot, 2);
    const uint8_t* controllers = decoder->controllerTable + channel * 128;
    for (uint32_t n = 0; n < 128; ++n) {
      if (controllers[n] & 0x80) {
        out[length++] = static_cast<uint8_t>(0xB0 + channel);
        out[length++] = static_cast<uint8_t>(n);
        out[length++] = controllers[n] & 0x7F;
      }
    }
    slot = Slot(decoder, channel, kKindProgram);
    if (slot[0]) append(static_cast<uint8_t>(0xC0 + channel), slot, 1);
    slot = Slot(decoder, channel, kKindChannelPressure);
    if (slot[0]) append(static_cast<uint8_t>(0xD0 + channel), slot, 1);
    slot = Slot(decoder, channel, kKindPitchBend);
    if (slot[0]) append(static_cast<uint8_t>(0xE0 + channel), slot, 2);
  }
  decoder->replayIndex = 0;
  decoder->replayLength = length;
}

void StartReplay(MusicDecoder* decoder) {
  BuildReplay(decoder);
  decoder->replayPending = 1;
  decoder->replayIndex = 0;
}

}  // namespace wqmd
