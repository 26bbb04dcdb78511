// Exported conversion entry points: checks, then the internal operation.
#include "convert/kru_to_mid.h"
#include "frame/engine.h"
#include "wqmd.h"

extern "C" {

// Offers the size estimate and the conversion to C hosts, the latter running on the shared
// wqmd::engine.
WQMD_EXPORT uint32_t WQMD_API WqMDEstimateMidSize(uint32_t streamSize, uint32_t* sizeOut) {
  return wqmd::EstimateMidSize(streamSize, sizeOut);
}

WQMD_EXPORT uint32_t WQMD_API WqMDKruToMid(const void* stream, uint32_t streamSize, void* output, uint32_t capacity,
                                           uint32_t* outputSize) {
  // The host status is coarser than the cause: a full output reaches the host as
  // WQMD_ERR_NO_MEMORY.
  return wqmd::KruToMidHostStatus(wqmd::KruToMid(wqmd::engine, static_cast<const uint8_t*>(stream), streamSize,
                                                 static_cast<uint8_t*>(output), capacity, outputSize));
}

}  // extern "C"
