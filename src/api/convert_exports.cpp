// Exported conversion functions: checks, then the internal operation.
#include "api/engine_guard.h"
#include "convert/kru_to_mid.h"
#include "engine/engine.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace {

// The checks WqMDKruToMidEx and WqMDKruToMidChecked share, then the
// conversion into the host's buffer and the host's answer.
uint32_t ConvertForHost(const void* stream, uint32_t streamSize, void* output, uint32_t capacity,
                        uint32_t* outputSize, uint32_t* neededOut, bool refuseDamage, wqmd::ConvertTally* tally) {
  // Cleared ahead of the guard, so the host reads 0 here even when no engine is started and the
  // lambda never runs.
  if (neededOut != nullptr) *neededOut = 0;
  return wqmd::api::WithEngine([&](wqmd::EngineContext& engine) {
    // Size is tested before the pointers, so a null stream of size 0 answers WQMD_ERR_BAD_SIZE,
    // not WQMD_ERR_BAD_PARAM.
    if (streamSize == 0) return WQMD_ERR_BAD_SIZE;
    // A null output passes only together with capacity 0; null with a capacity of 16 is refused.
    if (stream == nullptr || (output == nullptr && capacity != 0)) return WQMD_ERR_BAD_PARAM;
    const auto* bytes = static_cast<const uint8_t*>(stream);
    const uint32_t status =
        wqmd::KruToMid(&engine, bytes, streamSize, static_cast<uint8_t*>(output), capacity, outputSize, tally);
    // The conversion's own status is not what the host gets: it goes in here with the tally the
    // conversion filled, and the answer of this call is returned.
    return wqmd::SettleConversion(status, &engine.streams, engine.work, bytes, streamSize, capacity, refuseDamage,
                                  tally, outputSize, neededOut);
  });
}

}  // namespace

extern "C" {

// Takes no engine, so it answers before start-up too and leaves a pending load pending.
WQMD_EXPORT uint32_t WQMD_API WqMDEstimateMidSize(uint32_t streamSize, uint32_t* sizeOut) {
  return wqmd::EstimateMidSize(streamSize, sizeOut);
}

WQMD_EXPORT uint32_t WQMD_API WqMDKruToMid(const void* stream, uint32_t streamSize, void* output, uint32_t capacity,
                                           uint32_t* outputSize) {
  // Without an engine the conversion itself refuses, in its own words.
  return wqmd::KruToMidHostStatus(wqmd::KruToMid(wqmd::api::LoadedEngine(), static_cast<const uint8_t*>(stream), streamSize,
                                                 static_cast<uint8_t*>(output), capacity, outputSize));
}

// Damage is not refused on this path, and the tally is dropped on return; WqMDKruToMidChecked is
// the variant that hands it out.
WQMD_EXPORT uint32_t WQMD_API WqMDKruToMidEx(const void* stream, uint32_t streamSize, void* output,
                                             uint32_t capacity, uint32_t* outputSize, uint32_t* neededOut) {
  wqmd::ConvertTally tally;
  return ConvertForHost(stream, streamSize, output, capacity, outputSize, neededOut, false, &tally);
}

WQMD_EXPORT uint32_t WQMD_API WqMDKruToMidChecked(const void* stream, uint32_t streamSize, uint32_t flags,
                                                  void* output, uint32_t capacity, uint32_t* outputSize,
                                                  uint32_t* neededOut, WqMDConvertReport* report) {
  // Needed here as well as in ConvertForHost, because the check below can return before that
  // function is reached.
  if (neededOut != nullptr) *neededOut = 0;
  // One unknown flag bit refuses the whole call. A report must declare at least the full record
  // size, since the assignment below writes all of it; on this refusal it stays untouched.
  if ((flags & ~WQMD_CONVERT_SALVAGE) != 0 || (report != nullptr && report->size < sizeof(WqMDConvertReport))) {
    return WQMD_ERR_BAD_PARAM;
  }
  wqmd::ConvertTally tally;
  tally.salvage = (flags & WQMD_CONVERT_SALVAGE) != 0;
  // Salvage and refusal are opposites: without the flag refuseDamage is true, with it false.
  const uint32_t status =
      ConvertForHost(stream, streamSize, output, capacity, outputSize, neededOut, !tally.salvage, &tally);
  // Filled whatever the status, so a refused stream still gets its tally. The size field is
  // overwritten with the library's own record size.
  if (report != nullptr) {
    *report = WqMDConvertReport{sizeof(WqMDConvertReport), tally.events,   tally.damagedSubBlocks,
                                tally.skippedRecords,      tally.cutBytes, tally.firstDamageOffset,
                                tally.refusal};
  }
  return status;
}

}  // extern "C"
