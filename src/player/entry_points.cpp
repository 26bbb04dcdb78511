// Exported play-control entry points: each checks, then calls the player.

#include <cstring>

#include "frame/engine.h"
#include "player/feeder.h"
#include "player/output.h"
#include "player/play_control.h"
#include "store/stream_table.h"
#include "wqmd.h"

using wqmd::engine;

namespace {

// The stream of a play-control request is known to the operations below
// through requestStream, for the duration of the call only.
class RequestScope {
 public:
  // Writes through the context at once, so callers check engine for null before building a scope.
  RequestScope(wqmd::EngineContext* context, uint32_t id) : context_(context) { context_->requestStream = id; }
  // Resets to 0 rather than to the earlier id, so scopes must not be nested.
  ~RequestScope() { context_->requestStream = 0; }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

 private:
  wqmd::EngineContext* context_;
};

uint32_t MultiplySaturated(uint32_t a, uint32_t b) {
  // Widened before multiplying: 3,000,000,000 times 2 gives 6,000,000,000, which exceeds 32 bits
  // and returns UINT32_MAX.
  const uint64_t product = static_cast<uint64_t>(a) * b;
  return product > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(product);
}

}  // namespace

extern "C" {

WQMD_EXPORT uint32_t WQMD_API WqMDStartPlay(uint32_t id, uint32_t startMs) {
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  RequestScope request(engine, id);
  return wqmd::StartPlayback(engine, id, startMs);
}

WQMD_EXPORT uint32_t WQMD_API WqMDStatus(void* buffer, uint32_t size) {
  // Cleared over its full size before the engine check, so a host that ignores the error still
  // reads zeros.
  if (buffer != nullptr) std::memset(buffer, 0, size);
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;

  const wqmd::PlayerState& player = engine->player;
  wqmd::PlayerStatus status{};
  status.deviceAvailable = player.outputAvailable;
  // Unless all three flags are set, the playing flag, stream id, duration and position stay 0 and
  // the call still succeeds.
  if (player.outputAvailable != 0 && player.outputInUse != 0 && player.playing != 0) {
    const wqmd::StreamRecord& stream = engine->streams[player.streamIndex];
    status.playing = 1;
    status.streamId = player.streamId;
    // A long stream played many times must not wrap to a short duration.
    status.duration = (stream.eofMark != 0 && stream.playCount != 0) ? MultiplySaturated(stream.storedMs, stream.playCount)
                                                                     : stream.storedMs;
    // Starts at 0 because the result of PlayerPosition is not looked at.
    uint32_t position = 0;
    wqmd::PlayerPosition(engine, &position);
    // Capped so that the position never exceeds the duration: 5200 of 5000 is reported as 5000.
    status.position = position < status.duration ? position : status.duration;
  }
  // Copies the smaller of the two sizes: a shorter buffer gets the leading bytes, a longer one
  // keeps zeros behind the status.
  if (buffer != nullptr) std::memcpy(buffer, &status, size < sizeof status ? size : sizeof status);
  return WQMD_OK;
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetDevice(uint32_t id) {
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  RequestScope request(engine, id);
  return wqmd::PlayerGetDevice(engine, id);
}

WQMD_EXPORT uint32_t WQMD_API WqMDReleaseDevice(uint32_t id) {
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  RequestScope request(engine, id);
  return wqmd::PlayerReleaseDevice(engine, id);
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetVolume(WqMDVolumeLevels* levels) {
  // Zeroed ahead of the checks, so the levels are defined even when the engine is not started.
  if (levels != nullptr) *levels = WqMDVolumeLevels{0, 0};
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  if (levels == nullptr) return WQMD_ERR_BAD_PARAM;
  return wqmd::GetOutputVolume(engine, levels);
}

WQMD_EXPORT uint32_t WQMD_API WqMDSetVolume(const WqMDVolumeLevels* levels) {
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  // Tested after the engine, so a null pointer without an engine answers WQMD_ERR_NOT_STARTED.
  if (levels == nullptr) return WQMD_ERR_BAD_PARAM;
  return wqmd::SetOutputVolume(engine, levels);
}

}  // extern "C"
