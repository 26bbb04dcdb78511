#include "midi_encode.h"

#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::cli {

uint32_t EncodeMidi(const std::vector<uint8_t>& midi, bool compressed, MidiEncoding* out) {
  *out = MidiEncoding{};
  if (midi.size() > 0xFFFFFFFFu) {
    out->problem = "not a readable Standard MIDI File: it is larger than 4 GB";
    return WQMD_ERR_BAD_PARAM;
  }
  const auto size = static_cast<uint32_t>(midi.size());
  const uint32_t flags = compressed ? 0 : WQMD_WRITE_PLAIN;
  out->kru.resize(WqMDMidToKruBound(size));
  uint32_t written = 0;
  WqMDWriteReport report{};
  const uint32_t status = WqMDMidToKru(midi.data(), size, flags, out->kru.data(),
                                       static_cast<uint32_t>(out->kru.size()), &written, &report);
  if (status != WQMD_OK) {
    out->kru.clear();
    out->problem = report.problem;
    return status;
  }
  out->kru.resize(written);
  out->events = report.events;
  out->dropped = report.droppedMeta + report.droppedSysEx;
  if (out->dropped != 0) {
    std::string note;
    if (report.droppedMeta != 0) {
      note = std::to_string(report.droppedMeta) +
             " meta events (names, markers, tempo and end of track; tempo is carried as timing instead)";
    }
    if (report.droppedSysEx != 0) {
      out->droppedMusic = report.droppedSysEx;
      out->musicNote = std::to_string(report.droppedSysEx) +
                       " SysEx events of more than 9 data bytes or escapes, which a Kru message cannot carry";
      if (!note.empty()) note += " and ";
      note += out->musicNote;
    }
    out->dropNote = note;
  }
  return WQMD_OK;
}

std::string DropAccount(const MidiEncoding& encoding, bool verbose) {
  if (verbose && encoding.dropped != 0) {
    return "dropped " + std::to_string(encoding.dropped) + " events: " + encoding.dropNote;
  }
  if (encoding.droppedMusic != 0) {
    return "dropped " + std::to_string(encoding.droppedMusic) + " events: " + encoding.musicNote;
  }
  return "";
}

}  // namespace wqmd::cli
