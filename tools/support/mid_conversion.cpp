// The to-mid buffer policy: estimate, then grow to the size needed; damage
// refused unless salvaged.
#include "mid_conversion.h"

#include "wqmd.h"

namespace wqmd::cli {

uint32_t ConvertToMid(const uint8_t* data, uint32_t size, std::vector<uint8_t>* mid, uint32_t flags,
                      WqMDConvertReport* reportOut) {
  mid->clear();
  WqMDConvertReport own{};
  WqMDConvertReport* report = reportOut != nullptr ? reportOut : &own;
  *report = WqMDConvertReport{};
  report->size = sizeof *report;
  report->firstDamageOffset = WQMD_NO_DAMAGE;
  uint32_t capacity = 0;
  uint32_t status = WqMDEstimateMidSize(size, &capacity);
  if (status != WQMD_OK) return status;
  for (;;) {
    mid->assign(capacity, 0);
    uint32_t written = 0;
    uint32_t needed = 0;
    status = WqMDKruToMidChecked(data, size, flags, mid->data(), capacity, &written, &needed, report);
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

std::string DamageText(const WqMDConvertReport& report) {
  std::string text = "damaged at byte " + std::to_string(report.firstDamageOffset);
  std::string lost;
  auto add = [&](const std::string& part) { lost += (lost.empty() ? "" : ", ") + part; };
  if (report.damagedSubBlocks != 0) {
    add(std::to_string(report.damagedSubBlocks) + " event sub-block" + (report.damagedSubBlocks == 1 ? "" : "s") +
        " cut short by an event that does not parse");
  }
  if (report.skippedRecords != 0) {
    add(std::to_string(report.skippedRecords) + " music record" + (report.skippedRecords == 1 ? "" : "s") +
        " from the first one the decoder refuses (" + WqMDStatusName(report.refusal) + ")");
  }
  if (report.cutBytes != 0) {
    add("cut short: its last " + std::to_string(report.cutBytes) + " bytes are an incomplete record");
  }
  return lost.empty() ? text : text + " (" + lost + ")";
}

}  // namespace wqmd::cli
