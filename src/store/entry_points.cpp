// Exported stream entry points: check the engine and the arguments, then
// hand over to the stream table and the segment store.
#include <cstring>

#include "engine/engine.h"
#include "player/feeder.h"
#include "player/play_control.h"
#include "store/segment_store.h"
#include "store/stream_table.h"
#include "wqmd.h"

using namespace wqmd;

namespace {

bool IsPlaying(const EngineContext* e, uint32_t id) { return e->player.playing != 0 && e->player.streamId == id; }

}  // namespace

extern "C" {

WQMD_EXPORT uint32_t WQMD_API WqMDOpen(uint32_t* idOut) {
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  if (idOut != nullptr) *idOut = 0;
  return StreamOpen(engine, idOut);
}

WQMD_EXPORT uint32_t WQMD_API WqMDClose(uint32_t id) {
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  if (IsPlaying(engine, id)) {
    // The hold is cleared first, so the stop already runs with deviceHolder at 0 and the output no
    // longer belongs to the stream being closed.
    if (engine->deviceHolder == id) engine->deviceHolder = 0;
    StopPlayback(engine);
  }
  // Closing comes after the stop, so that the player is not still on a stream that is being given
  // up. The result is not looked at: an unknown id also returns WQMD_OK.
  StreamClose(engine, id);
  return WQMD_OK;
}

WQMD_EXPORT uint32_t WQMD_API WqMDSetPlayParameters(uint32_t id, const void* parameters, uint32_t size) {
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  // The count is put together low byte first, and bytes the caller did not give count as 0: 03 01
  // with size 2 makes 3 + 256 = 259, and null parameters make 0. Bytes past the fourth are
  // ignored.
  uint8_t bytes[4] = {0, 0, 0, 0};
  if (parameters != nullptr) std::memcpy(bytes, parameters, size < 4 ? size : 4);
  uint32_t playCount = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  int32_t index = StreamFind(engine, id);
  if (index < 0) return WQMD_ERR_NO_STREAM;
  StreamRecord& stream = engine->streams[index];
  if (stream.state == WQMD_STATE_PLAYING) return WQMD_ERR_BUSY;
  stream.playCount = playCount;
  return WQMD_OK;
}

WQMD_EXPORT uint32_t WQMD_API WqMDSetEOFMark(uint32_t id) {
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  int32_t index = StreamFind(engine, id);
  if (index < 0) return WQMD_ERR_NO_STREAM;
  // Allowed during a play, and harmless to repeat. From here on PlayerGetStatus multiplies the
  // stream's duration by its play count.
  engine->streams[index].eofMark = 1;
  return WQMD_OK;
}

WQMD_EXPORT uint32_t WQMD_API WqMDTerminatePlay(uint32_t id, uint32_t* positionOut) {
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  if (IsPlaying(engine, id)) {
    engine->requestStream = id;
    StopPlayback(engine);
    engine->requestStream = 0;
  }
  int32_t index = StreamFind(engine, id);
  if (index < 0) return WQMD_ERR_NO_STREAM;
  // Read after the stop, so that a position recorded by it is the one returned. For a stream that
  // was not playing, this is the value already there.
  if (positionOut != nullptr) *positionOut = engine->streams[index].lastPosition;
  return WQMD_OK;
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetReport(uint32_t id, void* buffer, uint32_t size) {
  // The caller's whole size is cleared before any check, so the error returns leave zeros, as do
  // the bytes beyond the end of the report.
  if (buffer != nullptr) std::memset(buffer, 0, size);
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  int32_t index = StreamFind(engine, id);
  if (index < 0) return WQMD_ERR_NO_STREAM;
  const StreamRecord& stream = engine->streams[index];

  StreamReport report{};
  report.state = stream.state;
  report.storedMs = stream.storedMs;
  report.eofMark = stream.eofMark;
  report.reason = stream.reason;
  if (stream.state == WQMD_STATE_PLAYING) {
    PlayerStatus status{};
    // The position stays 0 unless the player itself confirms that it is playing this stream.
    if (PlayerGetStatus(engine, &status) == WQMD_OK && status.playing != 0 && status.streamId == id) {
      report.position = status.position;
    }
  }
  if (buffer != nullptr) std::memcpy(buffer, &report, size < sizeof(report) ? size : sizeof(report));
  return WQMD_OK;
}

WQMD_EXPORT uint32_t WQMD_API WqMDInputStream(uint32_t id, const void* data, uint32_t size, uint32_t* consumedOut) {
  // Cleared first, so that a call refused for want of an engine reports no bytes taken.
  if (consumedOut != nullptr) *consumedOut = 0;
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  return StreamInput(engine, id, static_cast<const uint8_t*>(data), size, consumedOut);
}

WQMD_EXPORT uint32_t WQMD_API WqMDInputSegment(uint32_t id, uint32_t type, const void* data, uint32_t size) {
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  return StreamInputSegment(engine, id, type, static_cast<const uint8_t*>(data), size);
}

}  // extern "C"
