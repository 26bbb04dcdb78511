// Exported functions of the Kru writer: checks, then the writer.
#include "format/writer/kru_writer_buffer.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace {

// Converts a MIDI file in memory to Kru through KruWriteToBuffer and turns the result into the C
// report. The outputs are reset first, then the arguments are checked, the flags become writer
// options, and the writer runs. Held caps the report's 64-bit figures at UINT32_MAX, so that a
// huge value does not wrap to a small one.
uint32_t Held(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

void FillReport(const wqmd::KruBufferWrite& result, WqMDWriteReport* report) {
  report->events = result.report.events;
  report->droppedMeta = result.report.droppedMeta;
  report->droppedSysEx = result.report.droppedSysEx;
  report->blocks = result.report.blocks;
  report->tempoEntries = result.report.tempoEntries;
  report->timebase = result.report.division;
  report->durationMs = Held(result.report.durationMs);
  report->worstErrorUs = Held(result.report.worstErrorUs);
  report->problem = result.problem;
  report->worstConvertedErrorUs = Held(result.report.worstSmfErrorUs);
  report->worstEvent = Held(result.report.worstEvent);
  // Divided before it is capped, so the limit applies to milliseconds: 5999 microseconds become 5.
  report->worstAtMs = Held(result.report.worstAtUs / 1000);
}

}  // namespace

extern "C" {

WQMD_EXPORT uint32_t WQMD_API WqMDMidToKruBound(uint32_t smfLength) { return wqmd::KruWriteBound(smfLength); }

WQMD_EXPORT uint32_t WQMD_API WqMDMidToKru(const void* smf, uint32_t smfLength, uint32_t flags, void* out,
                                           uint32_t capacity, uint32_t* written, WqMDWriteReport* report) {
  if (written != nullptr) *written = 0;
  if (report != nullptr) *report = WqMDWriteReport{0, 0, 0, 0, 0, 0, 0, 0, "", 0, 0, 0};
  // A null pointer passes only with a length of 0, and a flag bit outside the three known ones is
  // refused.
  if ((smf == nullptr && smfLength != 0) || (out == nullptr && capacity != 0) ||
      (flags & ~(WQMD_WRITE_PLAIN | WQMD_WRITE_ZSTD | WQMD_WRITE_INEXACT)) != 0) {
    return WQMD_ERR_BAD_PARAM;
  }
  wqmd::KruWriterOptions options;
  // Compression is the default, and the plain flag turns it off.
  options.compressed = (flags & WQMD_WRITE_PLAIN) == 0;
  options.zstdOnly = (flags & WQMD_WRITE_ZSTD) != 0;
  options.inexact = (flags & WQMD_WRITE_INEXACT) != 0;
  wqmd::KruBufferWrite result;
  uint32_t status = WQMD_ERR_NO_MEMORY;
  try {
    status = wqmd::KruWriteToBuffer(static_cast<const uint8_t*>(smf), smfLength, options, static_cast<uint8_t*>(out),
                                    capacity, &result);
  } catch (...) {
    // No exception may leave through the C interface; the outputs keep their reset values here.
    return WQMD_ERR_NO_MEMORY;
  }
  // The size is also given when the output was full; other failures leave 0.
  if (written != nullptr && (status == WQMD_OK || status == WQMD_ERR_OUTPUT_FULL)) *written = result.size;
  if (report != nullptr) FillReport(result, report);
  return status;
}

}  // extern "C"
