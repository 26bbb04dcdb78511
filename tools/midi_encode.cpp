#include "midi_encode.h"

#include "format/writer/kru_writer.h"
#include "wqmd.h"

namespace wqmd::cli {

uint32_t EncodeMidi(const std::vector<uint8_t>& midi, bool compressed, MidiEncoding* out) {
  *out = MidiEncoding{};
  KruWriterOptions options;
  options.compressed = compressed;
  KruWriterReport report;
  SmfStatus smfStatus = SmfStatus::kOk;
  const KruWriteStatus status = KruWriteFromSmf(midi.data(), midi.size(), options, &out->kru, &report, &smfStatus);
  switch (status) {
    case KruWriteStatus::kOk: break;
    case KruWriteStatus::kBadSmf:
      out->problem = std::string("not a readable Standard MIDI File: ") + SmfStatusText(smfStatus);
      return WQMD_ERR_BAD_PARAM;
    case KruWriteStatus::kCodecFailed:
      out->problem = "the lossless codec refused a block";
      return WQMD_ERR_BAD_COMPRESSION;
    case KruWriteStatus::kDeltaTooLong:
      out->problem = "two events lie further apart than a Kru delta can say";
      return WQMD_ERR_BAD_PARAM;
  }
  out->events = report.events;
  out->dropped = report.droppedMeta + report.droppedSysEx;
  if (out->dropped != 0) {
    std::string note;
    if (report.droppedMeta != 0) {
      note = std::to_string(report.droppedMeta) +
             " meta events (names, markers, tempo and end of track; tempo is carried as timing instead)";
    }
    if (report.droppedSysEx != 0) {
      if (!note.empty()) note += " and ";
      note += std::to_string(report.droppedSysEx) + " SysEx events, which a Kru message cannot carry";
    }
    out->dropNote = note;
  }
  return WQMD_OK;
}

}  // namespace wqmd::cli
