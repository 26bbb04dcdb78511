// Exported functions of the format subsystem: stream information, the Raw
// and Aux decoder handles and the file check.  Each checks its arguments and
// calls the internal operation.
#include "api/engine_guard.h"
#include "engine/engine.h"
#include "format/raw_decoder.h"
#include "format/stream_check.h"
#include "format/stream_info.h"
#include "wqmd.h"
#include "wqmd_ext.h"

using wqmd::RawDecoder;

namespace {

RawDecoder* FromHandle(WqMDRawHandle handle) { return reinterpret_cast<RawDecoder*>(handle); }

// Shared by both kinds of open. A null openRecord is not an error here: it is how WqMDAuxOpen asks
// for its decoder.
uint32_t OpenHandle(WqMDRawHandle* handleOut, const uint8_t* openRecord) {
  if (handleOut == nullptr) return WQMD_ERR_BAD_PARAM;
  *handleOut = nullptr;
  RawDecoder* handle = nullptr;
  const uint32_t status = wqmd::RawOpen(&handle, openRecord);
  // The handle is stored on success alone; after a failure the host keeps the null written above.
  if (status == WQMD_OK) *handleOut = reinterpret_cast<WqMDRawHandle>(handle);
  return status;
}

}  // namespace

extern "C" {

WQMD_EXPORT uint32_t WQMD_API WqMDGetStreamInfo(const void* data, uint32_t length, uint32_t* durationOut) {
  // Cleared outside the guard so that a library that is not started also leaves 0.
  if (durationOut) *durationOut = 0;
  return wqmd::api::WithEngine([&](wqmd::EngineContext& engine) {
    if (data == nullptr && length != 0) return WQMD_ERR_BAD_PARAM;
    uint32_t duration = 0;
    const uint32_t status =
        wqmd::StreamInfoMeasure(&engine.allocTable, static_cast<const uint8_t*>(data), length, &duration);
    // Copied on failure as well, so the host then sees whatever the measurement left in the local,
    // or 0 if it set nothing.
    if (durationOut) *durationOut = duration;
    return status;
  });
}

WQMD_EXPORT uint32_t WQMD_API WqMDRawOpen(WqMDRawHandle* handleOut, const WqMDRawOpenRecord* openRecord) {
  // This test must stay in front of OpenHandle, which would take the null record as a request for
  // an Aux decoder. Since OpenHandle is then not reached, the host's handle is cleared here.
  if (openRecord == nullptr) {
    if (handleOut) *handleOut = nullptr;
    return WQMD_ERR_BAD_PARAM;
  }
  return OpenHandle(handleOut, reinterpret_cast<const uint8_t*>(openRecord));
}

WQMD_EXPORT uint32_t WQMD_API WqMDAuxOpen(WqMDRawHandle* handleOut) { return OpenHandle(handleOut, nullptr); }

WQMD_EXPORT uint32_t WQMD_API WqMDRawDecode(WqMDRawHandle handle, const void* data, uint32_t length,
                                            WqMDMidiEvent* events, uint32_t maxEvents, uint32_t* countOut,
                                            uint32_t* consumedOut) {
  // This return comes before the outputs are touched: with a null handle countOut and consumedOut
  // keep their old values, while the bad-data return below zeroes them.
  if (handle == nullptr) return WQMD_ERR_NULL_HANDLE;
  if (data == nullptr && length != 0) {
    if (countOut) *countOut = 0;
    if (consumedOut) *consumedOut = 0;
    return WQMD_ERR_BAD_PARAM;
  }
  return wqmd::RawDecode(FromHandle(handle), static_cast<const uint8_t*>(data), length, events, maxEvents, countOut,
                         consumedOut);
}

WQMD_EXPORT uint32_t WQMD_API WqMDAuxDecode(WqMDRawHandle handle, const void* data, uint32_t length,
                                            uint32_t* timeOut, uint32_t* consumedOut) {
  if (handle == nullptr) return WQMD_ERR_NULL_HANDLE;
  // Null data with length 0 goes through to the decoder; only null data with a length is refused,
  // and then both outputs read 0.
  if (data == nullptr && length != 0) {
    if (timeOut) *timeOut = 0;
    if (consumedOut) *consumedOut = 0;
    return WQMD_ERR_BAD_PARAM;
  }
  return wqmd::AuxDecode(FromHandle(handle), static_cast<const uint8_t*>(data), length, timeOut, consumedOut);
}

// The answer is WQMD_OK for any handle. Null is not filtered out here but passed to RawClose like
// the rest.
WQMD_EXPORT uint32_t WQMD_API WqMDRawClose(WqMDRawHandle handle) {
  wqmd::RawClose(FromHandle(handle));
  return WQMD_OK;
}

// The same steps as WqMDRawClose, since both kinds of handle point to a RawDecoder.
WQMD_EXPORT uint32_t WQMD_API WqMDAuxClose(WqMDRawHandle handle) {
  wqmd::RawClose(FromHandle(handle));
  return WQMD_OK;
}

WQMD_EXPORT uint32_t WQMD_API WqMDCheckKru(const void* data, uint32_t length, WqMDKruCheck* check) {
  // Works without an engine. When the data is refused but a record was given, the record is reset
  // to its empty state so no earlier result remains in it.
  if (check == nullptr || (data == nullptr && length != 0)) {
    if (check != nullptr) *check = WqMDKruCheck{};
    return WQMD_ERR_BAD_PARAM;
  }
  return wqmd::CheckKru(static_cast<const uint8_t*>(data), length, check);
}

}  // extern "C"
