// Playing time of a whole stream held by the host: the accumulating cursor
// frames it through one 36000-byte buffer, so two buffers serve a stream of
// any length.
#include "format/stream_info.h"

#include "format/decoder.h"
#include "format/framing.h"
#include "frame/memory.h"
#include "frame/saturating.h"
#include "wqmd.h"

namespace wqmd {

uint32_t StreamInfoMeasure(AllocTable* memory, const uint8_t* data, uint32_t length, uint32_t* durationOut) {
  *durationOut = 0;
  auto* buffer = static_cast<uint8_t*>(TrackedAlloc(memory, kAccumulatingCapacity));
  auto* workArea = static_cast<uint8_t*>(TrackedAlloc(memory, kDecoderWorkAreaSize));
  if (buffer == nullptr || workArea == nullptr) {
    TrackedFree(memory, workArea);
    TrackedFree(memory, buffer);
    return WQMD_ERR_NO_MEMORY;
  }
  MusicDecoder decoder;
  DecoderInit(&decoder, workArea);
  RecordCursor cursor;
  CursorInitAccumulating(&cursor, buffer);

  uint32_t status = WQMD_OK;
  uint64_t total = 0;
  uint32_t offset = 0;
  while (status == WQMD_OK && offset < length) {
    const uint32_t taken = CursorAppend(&cursor, data + offset, length - offset);
    // The buffer outsizes the largest record, so after compaction an append
    // always takes something; stopping here only guards the loop.
    if (taken == 0) break;
    offset += taken;
    const uint8_t* payload = nullptr;
    uint32_t type = 0;
    uint32_t payloadLength = 0;
    while (CursorNextRecord(&cursor, &payload, &type, &payloadLength) == 0) {
      if (type != WQMD_REC_MUSIC) continue;
      uint32_t ms = 0;
      status = DecoderMeasureBlock(&decoder, payload, payloadLength, &ms);
      if (status != WQMD_OK) break;
      total += ms;
    }
  }
  if (status == WQMD_OK) *durationOut = SaturateToU32(total);
  DecoderDestroy(&decoder);
  TrackedFree(memory, workArea);
  TrackedFree(memory, buffer);
  return status;
}

}  // namespace wqmd
