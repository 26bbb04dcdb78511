// The to-mid buffer policy: estimate, then grow to the size needed; damage
// refused unless salvaged.
#include "mid_conversion.h"

#include "wqmd.h"

namespace wqmd::cli {
namespace {

constexpr uint64_t kRoomPerMusicRecord = 8192;  // 7000 bytes of events, with room for their tempo entries
constexpr uint64_t kRoomOfHeaders = 64;         // the file's and the track's headers, the end of track

}  // namespace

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
  // The library's estimate is three times the stream, which a well
  // compressed stream outgrows: a conversion that runs out of room converts
  // the stream twice more (to learn the size needed, then into that room).
  // Each music record holds at most 7000 bytes of events, which come out as
  // about as many bytes of SMF, so a record count gives a first room that
  // nearly always holds the whole file.
  WqMDKruCheck check{};
  if (WqMDCheckKru(data, size, &check) == WQMD_OK) {
    const uint64_t byRecords = uint64_t{check.recordsByType[WQMD_REC_MUSIC]} * kRoomPerMusicRecord + kRoomOfHeaders;
    if (byRecords > capacity) capacity = byRecords > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(byRecords);
  }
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
