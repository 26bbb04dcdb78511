// The size a conversion needs, learnt by converting into a buffer of the
// library's own that grows until the file fits, so that a host told
// WQMD_ERR_OUTPUT_FULL can offer the right size at once: the least capacity
// with which the next call succeeds.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "convert/kru_to_mid.h"
#include "wqmd.h"

namespace wqmd {

uint32_t KruToMidNeeded(StreamTable* streams, const WorkBuffer& work, const uint8_t* stream, uint32_t streamSize,
                        uint32_t tried, ConvertTally* tallyOut, uint32_t* statusOut) {
  ConvertTally own;
  ConvertTally* tally = tallyOut != nullptr ? tallyOut : &own;
  uint64_t capacity = tried < kMidHeadersSize ? uint64_t{kMidHeadersSize} * 2 : uint64_t{tried} * 2;
  try {
    std::vector<uint8_t> scratch;
    for (;;) {
      if (capacity > UINT32_MAX) capacity = UINT32_MAX;
      scratch.resize(static_cast<size_t>(capacity));
      uint32_t written = 0;
      const uint32_t status = ConvertStream(streams, work, stream, streamSize, scratch.data(),
                                            static_cast<uint32_t>(capacity), &written, tally);
      // Not the bytes written: a tempo event asks for one byte more room
      // than it takes, and a timebase entry starts the file again.
      if (statusOut != nullptr) *statusOut = status;
      if (status == WQMD_OK) return tally->required;
      if (status != WQMD_ERR_OUTPUT_FULL || capacity == UINT32_MAX) return 0;
      capacity *= 2;
    }
  } catch (const std::bad_alloc&) {
    if (statusOut != nullptr) *statusOut = WQMD_ERR_OUTPUT_FULL;
    return 0;
  }
}

}  // namespace wqmd
