// The lifecycle and settings entry points, and the simulation's replay of the
// load and unload notifications.
#include "engine/engine.h"
#include "frame/settings.h"
#include "frame/status.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"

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
  wqmd::CompletePendingLoad();
  if (wqmd::engine == nullptr) return WQMD_ERR_NOT_STARTED;
  if (key == nullptr || value == nullptr) return WQMD_ERR_BAD_PARAM;
  return wqmd::SettingsSet(&wqmd::engine->settings, key, value);
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetSetting(const char* key, uint32_t* value) {
  wqmd::CompletePendingLoad();
  if (value != nullptr) *value = 0;
  if (wqmd::engine == nullptr) return WQMD_ERR_NOT_STARTED;
  if (key == nullptr || value == nullptr) return WQMD_ERR_BAD_PARAM;
  return wqmd::SettingsGet(&wqmd::engine->settings, key, value);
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
