// Exported conversion entry points: checks, then the internal operation.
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
  wqmd::CompletePendingLoad();
  return wqmd::KruToMidHostStatus(wqmd::KruToMid(wqmd::engine, static_cast<const uint8_t*>(stream), streamSize,
                                                 static_cast<uint8_t*>(output), capacity, outputSize));
}

WQMD_EXPORT uint32_t WQMD_API WqMDKruToMidEx(const void* stream, uint32_t streamSize, void* output,
                                             uint32_t capacity, uint32_t* outputSize, uint32_t* neededOut) {
  wqmd::CompletePendingLoad();
  if (neededOut != nullptr) *neededOut = 0;
  if (wqmd::engine == nullptr) return WQMD_ERR_NOT_STARTED;
  if (streamSize == 0) return WQMD_ERR_BAD_SIZE;
  if (stream == nullptr || (output == nullptr && capacity != 0)) return WQMD_ERR_BAD_PARAM;
  const auto* bytes = static_cast<const uint8_t*>(stream);
  const uint32_t status =
      wqmd::KruToMid(wqmd::engine, bytes, streamSize, static_cast<uint8_t*>(output), capacity, outputSize);
  if (status == WQMD_ERR_OUTPUT_FULL && neededOut != nullptr) {
    *neededOut = wqmd::KruToMidNeeded(&wqmd::engine->streams, wqmd::engine->work, bytes, streamSize, capacity);
  }
  return status;
}

}  // extern "C"
