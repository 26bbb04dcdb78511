// Exported functions of the direct device interface.  They need no engine;
// each checks its arguments and calls the device operation.
#include "wqmd.h"

#include "device/device_handle.h"
#include "device/device_queue.h"

namespace {

// The host's handle is the object's address in another type, with no table in between. Null is the
// one bad value the functions below can recognise, so each tests for it before converting.
wqmd::DeviceHandle* Handle(WqMDDeviceHandle handle) { return reinterpret_cast<wqmd::DeviceHandle*>(handle); }

}  // namespace

extern "C" {

WQMD_EXPORT uint32_t WQMD_API WqMDDeviceGetCaps(WqMDDeviceCaps* caps) {
  if (caps == nullptr) return WQMD_ERR_BAD_PARAM;
  return wqmd::DeviceGetCaps(caps);
}

WQMD_EXPORT uint32_t WQMD_API WqMDDeviceOpen(WqMDDeviceHandle* handleOut, const WqMDDeviceConfig* config) {
  // Without a place for the handle it could never be closed again.
  if (handleOut == nullptr) return WQMD_ERR_BAD_PARAM;
  // Starts as null because it is copied to the host whatever the status: a failed open that leaves
  // it alone gives the host a null handle.
  wqmd::DeviceHandle* handle = nullptr;
  // The config goes on unchecked, null included; judging it is left to DeviceOpen.
  const uint32_t status = wqmd::DeviceOpen(&handle, config);
  *handleOut = reinterpret_cast<WqMDDeviceHandle>(handle);
  return status;
}

WQMD_EXPORT uint32_t WQMD_API WqMDDeviceClose(WqMDDeviceHandle handle) {
  // A null handle counts as "not started" in this interface, whereas the Raw and render functions
  // answer WQMD_ERR_NULL_HANDLE.
  if (handle == nullptr) return WQMD_ERR_NOT_STARTED;
  return wqmd::DeviceClose(Handle(handle));
}

WQMD_EXPORT uint32_t WQMD_API WqMDDeviceGetVolume(WqMDDeviceHandle handle, WqMDVolumeLevels* levels) {
  // Both levels are preset before the handle is tested, so a call with a null handle still leaves
  // kUnusedVolume in them rather than the host's old values.
  if (levels != nullptr) {
    levels->left = wqmd::kUnusedVolume;
    levels->right = wqmd::kUnusedVolume;
  }
  if (handle == nullptr) return WQMD_ERR_NOT_STARTED;
  if (levels == nullptr) return WQMD_ERR_BAD_PARAM;
  return wqmd::DeviceGetVolume(Handle(handle), levels);
}

WQMD_EXPORT uint32_t WQMD_API WqMDDeviceSetVolume(WqMDDeviceHandle handle, const WqMDVolumeLevels* levels) {
  // The handle is tested first, so a call with both arguments null answers WQMD_ERR_NOT_STARTED.
  if (handle == nullptr) return WQMD_ERR_NOT_STARTED;
  if (levels == nullptr) return WQMD_ERR_BAD_PARAM;
  return wqmd::DeviceSetVolume(Handle(handle), levels);
}

WQMD_EXPORT uint32_t WQMD_API WqMDDeviceStartPlay(WqMDDeviceHandle handle) {
  if (handle == nullptr) return WQMD_ERR_NOT_STARTED;
  return wqmd::DeviceStartPlay(Handle(handle));
}

WQMD_EXPORT uint32_t WQMD_API WqMDDeviceStopPlay(WqMDDeviceHandle handle, uint32_t* playedOut) {
  // Zeroed before the handle test, so the count is defined on refusal too.
  if (playedOut != nullptr) *playedOut = 0;
  if (handle == nullptr) return WQMD_ERR_NOT_STARTED;
  return wqmd::DeviceStopPlay(Handle(handle), playedOut);
}

WQMD_EXPORT uint32_t WQMD_API WqMDDeviceInput(WqMDDeviceHandle handle, const WqMDMidiEvent* events, uint32_t count,
                                              uint32_t limitMs, uint32_t* takenOut) {
  if (takenOut != nullptr) *takenOut = 0;
  if (handle == nullptr) return WQMD_ERR_NOT_STARTED;
  // Null events are fine with a count of 0, and such a call still reaches DeviceInput with its
  // limitMs.
  if (events == nullptr && count != 0) return WQMD_ERR_BAD_PARAM;
  return wqmd::DeviceInput(Handle(handle), events, count, limitMs, takenOut);
}

WQMD_EXPORT uint32_t WQMD_API WqMDDeviceGetReport(WqMDDeviceHandle handle, WqMDDeviceReport* report) {
  if (handle == nullptr) return WQMD_ERR_NOT_STARTED;
  // A refused call leaves nothing written; the record is otherwise passed on as the host gave it,
  // with no presetting here.
  if (report == nullptr) return WQMD_ERR_BAD_PARAM;
  return wqmd::DeviceGetReport(Handle(handle), report);
}

}  // extern "C"
