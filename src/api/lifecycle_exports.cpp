// Exported functions of the library's lifecycle and settings, the status
// texts, and the simulation's replay of the load and unload notifications.
#include "api/engine_guard.h"
#include "engine/engine.h"
#include "frame/settings.h"
#include "frame/status.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"

using wqmd::EngineContext;
using wqmd::api::WithEngine;

extern "C" {

WQMD_EXPORT uint32_t WQMD_API WqMDStartUp(void) {
  wqmd::CompletePendingLoad();
  return wqmd::EngineStartUp();
}

WQMD_EXPORT uint32_t WQMD_API WqMDShutDown(void) {
  wqmd::CompletePendingLoad();
  return wqmd::EngineShutDown();
}

WQMD_EXPORT void WQMD_API WqMDHeartbeat(void) {
  wqmd::CompletePendingLoad();
  wqmd::EngineHeartbeat();
}

WQMD_EXPORT uint32_t WQMD_API WqMDSet(const char* key, const char* value) {
  return WithEngine([&](EngineContext& engine) {
    if (key == nullptr || value == nullptr) return WQMD_ERR_BAD_PARAM;
    return wqmd::SettingsSet(&engine.settings, key, value);
  });
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetSetting(const char* key, uint32_t* value) {
  if (value != nullptr) *value = 0;
  return WithEngine([&](EngineContext& engine) {
    if (key == nullptr || value == nullptr) return WQMD_ERR_BAD_PARAM;
    return wqmd::SettingsGet(&engine.settings, key, value);
  });
}

WQMD_EXPORT const char* WQMD_API WqMDStatusText(uint32_t status) { return wqmd::StatusText(status); }

WQMD_EXPORT const char* WQMD_API WqMDStatusName(uint32_t status) { return wqmd::StatusNameText(status); }

WQMD_EXPORT void WqSimProcessAttach(void) {
  // A fresh load: no engine of an earlier "load" survives, whatever its count.
  while (wqmd::engine != nullptr) {
    wqmd::engine->refCount = 1;
    wqmd::EngineShutDown();
  }
  wqmd::startupFailure = 0;
  wqmd::ProcessAttach();
}

WQMD_EXPORT void WqSimProcessDetach(void) { wqmd::ProcessDetach(); }

}  // extern "C"
