// Exported play-control entry points: each checks, then calls the player.

#include <cstring>

#include "engine/engine.h"
#include "player/feeder.h"
#include "player/output.h"
#include "player/play_control.h"
#include "wqmd.h"

using wqmd::engine;

extern "C" {

WQMD_EXPORT uint32_t WQMD_API WqMDStartPlay(uint32_t id, uint32_t startMs) {
  wqmd::CompletePendingLoad();
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  return wqmd::StartPlayback(&engine->player, id, startMs);
}

WQMD_EXPORT uint32_t WQMD_API WqMDStatus(void* buffer, uint32_t size) {
  wqmd::CompletePendingLoad();
  if (buffer != nullptr) std::memset(buffer, 0, size);
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  wqmd::PlayerStatus status{};
  wqmd::PlayerGetStatus(&engine->player, &status);
  if (buffer != nullptr) std::memcpy(buffer, &status, size < sizeof status ? size : sizeof status);
  return WQMD_OK;
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetDevice(uint32_t id) {
  wqmd::CompletePendingLoad();
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  return wqmd::PlayerGetDevice(&engine->player, id);
}

WQMD_EXPORT uint32_t WQMD_API WqMDReleaseDevice(uint32_t id) {
  wqmd::CompletePendingLoad();
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  return wqmd::PlayerReleaseDevice(&engine->player, id);
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetVolume(WqMDVolumeLevels* levels) {
  wqmd::CompletePendingLoad();
  if (levels != nullptr) *levels = WqMDVolumeLevels{0, 0};
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  if (levels == nullptr) return WQMD_ERR_BAD_PARAM;
  return wqmd::GetOutputVolume(&engine->player, levels);
}

WQMD_EXPORT uint32_t WQMD_API WqMDSetVolume(const WqMDVolumeLevels* levels) {
  wqmd::CompletePendingLoad();
  if (engine == nullptr) return WQMD_ERR_NOT_STARTED;
  if (levels == nullptr) return WQMD_ERR_BAD_PARAM;
  return wqmd::SetOutputVolume(&engine->player, levels);
}

}  // extern "C"
