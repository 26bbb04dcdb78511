// Weak stand-ins for operations of the frame, the format and the player that
// have not landed yet; each goes once the real operation links.
#include <cstdlib>
#include <cstring>

#include "format/decoder.h"
#include "format/framing.h"
#include "frame/engine.h"
#include "frame/memory.h"
#include "player/feeder.h"
#include "wqmd.h"

namespace wqmd {

__attribute__((weak)) EngineContext* engine = nullptr;
__attribute__((weak)) void* TrackedAlloc(EngineContext*, uint32_t size) { return std::malloc(size < 32 ? 32 : size); }
__attribute__((weak)) void TrackedFree(EngineContext*, void* pointer) { std::free(pointer); }

__attribute__((weak)) void CursorInit(RecordCursor* cursor, const uint8_t* bytes, uint32_t length, uint32_t headerDone) {
  std::memset(cursor, 0, sizeof(*cursor));
  cursor->base = cursor->current = bytes;
  cursor->capacity = cursor->remaining = length;
  cursor->headerPending = headerDone == 0 ? 1 : 0;
}
__attribute__((weak)) uint32_t CursorNextRecord(RecordCursor*, const uint8_t**, uint32_t*, uint32_t*) { return 1; }
__attribute__((weak)) uint32_t CursorConsumed(const RecordCursor* cursor) { return cursor->consumedTotal; }

__attribute__((weak)) void DecoderInit(MusicDecoder* decoder, uint8_t* workArea) {
  std::memset(decoder, 0, sizeof(*decoder));
  decoder->workArea = workArea;
}
__attribute__((weak)) uint32_t DecoderNextEvent(MusicDecoder*, const uint8_t*, uint32_t, uint32_t*, uint8_t*) {
  return WQMD_ST_MUSIC_END;
}
__attribute__((weak)) uint32_t DecoderMeasureBlock(MusicDecoder*, const uint8_t*, uint32_t, uint32_t* durationOut) {
  *durationOut = 0;
  return WQMD_OK;
}
__attribute__((weak)) void DecoderDestroy(MusicDecoder*) {}

__attribute__((weak)) uint32_t StopPlayback(EngineContext*) { return WQMD_OK; }

}  // namespace wqmd

extern "C" __attribute__((weak)) uint32_t WqMDStatus(void* buffer, uint32_t size) {
  if (buffer != nullptr) std::memset(buffer, 0, size);
  return WQMD_OK;
}
