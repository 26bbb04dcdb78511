// The answer a host gets from a conversion into its buffer: the exact size
// needed where the buffer was too small, and a refusal of damaged music
// where the host asked for one.
#include "convert/kru_to_mid.h"
#include "wqmd.h"

namespace wqmd {

uint32_t SettleConversion(uint32_t status, StreamTable* streams, const WorkBuffer& work, const uint8_t* stream,
                          uint32_t streamSize, uint32_t capacity, bool refuseDamage, ConvertTally* tally,
                          uint32_t* outputSize, uint32_t* neededOut) {
  if (neededOut != nullptr) *neededOut = 0;
  uint32_t needed = 0;
  if (status == WQMD_ERR_OUTPUT_FULL) {
    // The whole stream is converted aside, so that damage past the point
    // where the room ran out is known before the host grows its buffer.
    uint32_t measured = WQMD_ERR_OUTPUT_FULL;
    needed = KruToMidNeeded(streams, work, stream, streamSize, capacity, tally, &measured);
    // More room would not help: the host hears the cause at once.
    if (measured != WQMD_OK && measured != WQMD_ERR_OUTPUT_FULL) {
      if (outputSize != nullptr) *outputSize = 0;
      status = measured;
    }
  }
  if (refuseDamage && tally->Damaged() && (status == WQMD_OK || status == WQMD_ERR_OUTPUT_FULL)) {
    status = WQMD_ERR_CORRUPT;
  }
  if (refuseDamage && tally->Damaged()) {
    if (outputSize != nullptr) *outputSize = 0;
    return tally->refusal != WQMD_OK ? tally->refusal : status;
  }
  if (status == WQMD_ERR_OUTPUT_FULL && neededOut != nullptr) *neededOut = needed;
  return status;
}

}  // namespace wqmd
