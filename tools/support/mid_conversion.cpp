// The to-mid buffer policy: estimate, then grow to the size needed.
#include "mid_conversion.h"

#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::cli {

uint32_t ConvertToMid(const uint8_t* data, uint32_t size, std::vector<uint8_t>* mid) {
  mid->clear();
  uint32_t capacity = 0;
  uint32_t status = WqMDEstimateMidSize(size, &capacity);
  if (status != WQMD_OK) return status;
  for (;;) {
    mid->assign(capacity, 0);
    uint32_t written = 0;
    uint32_t needed = 0;
    status = WqMDKruToMidEx(data, size, mid->data(), capacity, &written, &needed);
    if (status == WQMD_OK) {
      mid->resize(written);
      return WQMD_OK;
    }
    mid->clear();
    if (status != WQMD_ERR_OUTPUT_FULL || capacity == 0xFFFFFFFFu) return status;
    // The size needed, or twice the room where the library cannot say.
    capacity = needed > capacity ? needed : capacity > 0x7FFFFFFFu ? 0xFFFFFFFFu : capacity * 2;
  }
}

}  // namespace wqmd::cli
