// Exported stream functions: the engine's guard and the arguments, then the
// stream table and the segment store, or the engine where a request reaches
// the player too.
#include <cstring>

#include "api/engine_guard.h"
#include "engine/engine.h"
#include "store/segment_store.h"
#include "store/stream_table.h"
#include "wqmd.h"

using wqmd::EngineContext;
using wqmd::api::WithEngine;

extern "C" {

// Puts the stream operations behind a C interface. Each function wraps its work in a lambda that
// WithEngine is given, and the lambda gets the engine context through which the stream table and
// work buffer are reached. Status codes come back through the same path, while results go out
// through the caller's pointers.
WQMD_EXPORT uint32_t WQMD_API WqMDOpen(uint32_t* idOut) {
  return WithEngine([&](EngineContext& engine) {
    if (idOut != nullptr) *idOut = 0;
    return wqmd::StreamOpen(&engine.streams, idOut);
  });
}

WQMD_EXPORT uint32_t WQMD_API WqMDClose(uint32_t id) {
  return WithEngine([&](EngineContext& engine) { return wqmd::EngineCloseStream(&engine, id); });
}

WQMD_EXPORT uint32_t WQMD_API WqMDSetPlayParameters(uint32_t id, const void* parameters, uint32_t size) {
  return WithEngine([&](EngineContext& engine) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    // At most four bytes are copied over an array of zeros, so null parameters give a count of 0
    // and a short block leaves the high bytes 0: size 2 with bytes 05 01 gives 261.
    if (parameters != nullptr) std::memcpy(bytes, parameters, size < 4 ? size : 4);
    // Put together low byte first by shifts, so the result does not depend on the byte order of
    // the machine.
    const uint32_t playCount =
        uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    return wqmd::StreamSetPlayCount(&engine.streams, id, playCount);
  });
}

WQMD_EXPORT uint32_t WQMD_API WqMDSetEOFMark(uint32_t id) {
  return WithEngine([&](EngineContext& engine) { return wqmd::StreamSetEndMark(&engine.streams, id); });
}

WQMD_EXPORT uint32_t WQMD_API WqMDTerminatePlay(uint32_t id, uint32_t* positionOut) {
  return WithEngine([&](EngineContext& engine) { return wqmd::EngineTerminatePlay(&engine, id, positionOut); });
}

WQMD_EXPORT uint32_t WQMD_API WqMDGetReport(uint32_t id, void* buffer, uint32_t size) {
  // Cleared before the guard, so a refused call leaves zeros, as does the room past the end of the
  // report.
  if (buffer != nullptr) std::memset(buffer, 0, size);
  return WithEngine([&](EngineContext& engine) {
    wqmd::StreamReport report{};
    const uint32_t status = wqmd::EngineStreamReport(&engine, id, &report);
    if (status != WQMD_OK) return status;
    // A buffer smaller than the report gets only its first bytes, and the call still answers
    // WQMD_OK.
    if (buffer != nullptr) std::memcpy(buffer, &report, size < sizeof(report) ? size : sizeof(report));
    return WQMD_OK;
  });
}

WQMD_EXPORT uint32_t WQMD_API WqMDInputStream(uint32_t id, const void* data, uint32_t size, uint32_t* consumedOut) {
  // Zeroed outside the lambda, so the count reads 0 even if the lambda does not run.
  if (consumedOut != nullptr) *consumedOut = 0;
  return WithEngine([&](EngineContext& engine) {
    return wqmd::StreamInput(&engine.streams, engine.work, id, static_cast<const uint8_t*>(data), size, consumedOut);
  });
}

WQMD_EXPORT uint32_t WQMD_API WqMDInputSegment(uint32_t id, uint32_t type, const void* data, uint32_t size) {
  return WithEngine([&](EngineContext& engine) {
    return wqmd::StreamInputSegment(&engine.streams, id, type, static_cast<const uint8_t*>(data), size);
  });
}

}  // extern "C"
