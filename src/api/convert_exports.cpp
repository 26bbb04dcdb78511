// Exported conversion functions: checks, then the internal operation.
#include "api/engine_guard.h"
#include "convert/kru_to_mid.h"
#include "engine/engine.h"
#include "wqmd.h"
#include "wqmd_ext.h"

extern "C" {

WQMD_EXPORT uint32_t WQMD_API WqMDEstimateMidSize(uint32_t streamSize, uint32_t* sizeOut) {
  return wqmd::EstimateMidSize(streamSize, sizeOut);
}

WQMD_EXPORT uint32_t WQMD_API WqMDKruToMid(const void* stream, uint32_t streamSize, void* output, uint32_t capacity,
                                           uint32_t* outputSize) {
  // Without an engine the conversion itself refuses, in its own words.
  return wqmd::KruToMidHostStatus(wqmd::KruToMid(wqmd::api::LoadedEngine(), static_cast<const uint8_t*>(stream), streamSize,
                                                 static_cast<uint8_t*>(output), capacity, outputSize));
}

WQMD_EXPORT uint32_t WQMD_API WqMDKruToMidEx(const void* stream, uint32_t streamSize, void* output,
                                             uint32_t capacity, uint32_t* outputSize, uint32_t* neededOut) {
  if (neededOut != nullptr) *neededOut = 0;
  return wqmd::api::WithEngine([&](wqmd::EngineContext& engine) {
    if (streamSize == 0) return WQMD_ERR_BAD_SIZE;
    if (stream == nullptr || (output == nullptr && capacity != 0)) return WQMD_ERR_BAD_PARAM;
    const auto* bytes = static_cast<const uint8_t*>(stream);
    const uint32_t status =
        wqmd::KruToMid(&engine, bytes, streamSize, static_cast<uint8_t*>(output), capacity, outputSize);
    if (status == WQMD_ERR_OUTPUT_FULL && neededOut != nullptr) {
      *neededOut = wqmd::KruToMidNeeded(&engine.streams, engine.work, bytes, streamSize, capacity);
    }
    return status;
  });
}

}  // extern "C"
