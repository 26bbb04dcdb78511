// Exported play-control functions: the engine's guard and the arguments,
// then the player.
#include <cstring>

#include "api/engine_guard.h"
#include "engine/engine.h"
#include "player/feeder.h"
#include "player/output.h"
#include "player/play_control.h"
#include "wqmd.h"

using wqmd::EngineContext;
using wqmd::api::WithEngine;

extern "C" {

// The id and start time are not checked here; once an engine is found, StartPlayback's answer is
// returned as it is.
WQMD_EXPORT uint32_t WQMD_API WqMDStartPlay(uint32_t id, uint32_t startMs) {
  return WithEngine([&](EngineContext& engine) { return wqmd::StartPlayback(&engine.player, id, startMs); });
}

WQMD_EXPORT uint32_t WQMD_API WqMDStatus(void* buffer, uint32_t size) {
  // Clears all the bytes the host declared, before the guard, so they read as zero when no engine
  // is started. The size must therefore not exceed the real buffer.
  if (buffer != nullptr) std::memset(buffer, 0, size);
  return WithEngine([&](EngineContext& engine) {
    wqmd::PlayerStatus status{};
    wqmd::PlayerGetStatus(&engine.player, &status);
    // The shorter of the two sizes is copied: a size of 8 gets the first 8 bytes of the status,
    // and a buffer longer than the status keeps zeros after it.
    if (buffer != nullptr) std::memcpy(buffer, &status, size < sizeof status ? size : sizeof status);
    return WQMD_OK;
  });
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetDevice(uint32_t id) {
  return WithEngine([&](EngineContext& engine) { return wqmd::PlayerGetDevice(&engine.player, id); });
}

WQMD_EXPORT uint32_t WQMD_API WqMDReleaseDevice(uint32_t id) {
  return WithEngine([&](EngineContext& engine) { return wqmd::PlayerReleaseDevice(&engine.player, id); });
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetVolume(WqMDVolumeLevels* levels) {
  // Zeroed before the guard, so both levels read 0 without an engine.
  if (levels != nullptr) *levels = WqMDVolumeLevels{0, 0};
  return WithEngine([&](EngineContext& engine) {
    // Tested inside the guard, so a null argument without an engine answers WQMD_ERR_NOT_STARTED.
    if (levels == nullptr) return WQMD_ERR_BAD_PARAM;
    return wqmd::GetOutputVolume(&engine.player, levels);
  });
}

WQMD_EXPORT uint32_t WQMD_API WqMDSetVolume(const WqMDVolumeLevels* levels) {
  return WithEngine([&](EngineContext& engine) {
    if (levels == nullptr) return WQMD_ERR_BAD_PARAM;
    return wqmd::SetOutputVolume(&engine.player, levels);
  });
}

}  // extern "C"
