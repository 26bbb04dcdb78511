/*
 * Converts a Standard MIDI File held in memory into a Kru stream and puts the library's report
 * into words. EncodeMidi sizes the buffer, runs the writer, and fills a MidiEncoding with the
 * stream, the counts and the notes. DropAccount later picks from those notes what to tell the
 * user, so it needs an encoding that EncodeMidi has filled.
 */
#include "midi_encode.h"

#include <algorithm>
#include <cstdio>

#include "text_forms.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::cli {

namespace {

// "1.250 ms" for 1250 microseconds.
std::string Milliseconds(uint32_t us) {
  char text[32];
  // The padding to three digits matters: 1005 microseconds must read "1.005 ms", not "1.5 ms".
  std::snprintf(text, sizeof text, "%u.%03u ms", us / 1000, us % 1000);
  return text;
}

// Where the stream is furthest from the file, and by how much on each count.
std::string TimingNote(const WqMDWriteReport& report, const char* plays) {
  // The report's event index is shown counting from one, so index 0 reads "event 1".
  return "event " + std::to_string(report.worstEvent + 1) + " at " + ClockText(report.worstAtMs) + " in the file " +
         plays + " " + Milliseconds(report.worstErrorUs) + " off, and " +
         Milliseconds(report.worstConvertedErrorUs) + " off once converted back to a Standard MIDI File";
}

}  // namespace

uint32_t EncodeMidi(const std::vector<uint8_t>& midi, bool compressed, MidiEncoding* out, bool inexact, bool zstd) {
  *out = MidiEncoding{};
  if (midi.size() > 0xFFFFFFFFu) {
    out->problem = "not a readable Standard MIDI File: it is larger than 4 GB";
    return WQMD_ERR_BAD_PARAM;
  }
  const auto size = static_cast<uint32_t>(midi.size());
  const uint32_t flags = (compressed ? 0 : WQMD_WRITE_PLAIN) | (inexact ? WQMD_WRITE_INEXACT : 0) |
                         (zstd ? WQMD_WRITE_ZSTD : 0);
  // Room for the stream as most files make it (compressed, it is smaller
  // than the file; plain, a little larger), and the size needed otherwise:
  // the bound is six times the file.
  out->kru.resize(std::min<uint64_t>(WqMDMidToKruBound(size), uint64_t{size} + size / 4 + 4096));
  uint32_t written = 0;
  WqMDWriteReport report{};
  uint32_t status = WqMDMidToKru(midi.data(), size, flags, out->kru.data(), static_cast<uint32_t>(out->kru.size()),
                                 &written, &report);
  // When the buffer is too small, written holds the size needed, and a second run with exactly
  // that much room does the work. A 100000-byte file gets at most 129096 bytes on the first try.
  if (status == WQMD_ERR_OUTPUT_FULL) {
    out->kru.resize(written);
    status = WqMDMidToKru(midi.data(), size, flags, out->kru.data(), written, &written, &report);
  }
  if (status != WQMD_OK) {
    out->kru.clear();
    out->problem = report.problem;
    // For a timing refusal the measured error replaces the library's own text; "would play"
    // because no stream is kept.
    if (status == WQMD_ERR_INEXACT) out->problem = TimingNote(report, "would play");
    return status;
  }
  // Either error is enough, and the limit itself counts: 999 microseconds is still exact, 1000 is
  // not.
  out->inexact = report.worstErrorUs >= 1000 || report.worstConvertedErrorUs >= 1000;
  // Set on each success, even an exact one; look at inexact before showing it as a warning.
  out->timingNote = TimingNote(report, "plays");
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
      // Kept apart from dropNote so that the quiet account can speak of the music alone.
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
  // With 3 meta and 2 SysEx events dropped, verbose says "dropped 5 events" and names both kinds,
  // while quiet says "dropped 2 events" and names the SysEx. With meta events alone, quiet answers
  // "".
  if (verbose && encoding.dropped != 0) {
    return "dropped " + std::to_string(encoding.dropped) + " events: " + encoding.dropNote;
  }
  if (encoding.droppedMusic != 0) {
    return "dropped " + std::to_string(encoding.droppedMusic) + " events: " + encoding.musicNote;
  }
  return "";
}

}  // namespace wqmd::cli
