// The streams a command reads: a whole Kru file checked before the host
// hands it to the library (its header, and whether it was cut short), and a
// stream loaded from a .kru or .mid file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "stream_facts.h"

namespace wqmd::cli {

// Reads a whole Kru stream from path (or standard input for "-") for the
// command named, and refuses what the library would take for a stream
// without complaint: bytes without a Kru file header, and a stream cut short
// inside its last record.  Answers kExitOk, or the exit status after the
// message has been printed.
int ReadKruFile(const std::string& command, const std::string& path, std::vector<uint8_t>* bytes, KruLayout* layout);

// Prints that the stream at path is cut short inside its last record;
// answers kExitFailure.
int CutShort(const std::string& command, const std::string& path, const KruLayout& layout);

// Whether the bytes begin like a Standard MIDI File.
bool LooksLikeMidi(const std::vector<uint8_t>& bytes);

// A Kru stream from a .kru or .mid file (or standard input for "-"): a
// Standard MIDI File is written to Kru in memory first.  On failure answers
// false with a sentence in error; the status, if any, goes to statusOut.  A
// file whose timing a stream cannot keep within 1 ms is written all the same
// (it is played or rendered, not stored), with timingWarning saying so.
struct LoadedStream {
  std::vector<uint8_t> bytes;
  bool fromMidi = false;
  std::string dropAccount;         // DropAccount of the writing, quiet
  std::string verboseDropAccount;  // and verbose
  std::string timingWarning;       // a file whose timing the stream keeps only approximately
};
bool LoadStream(const std::string& path, LoadedStream* stream, std::string* error, uint32_t* statusOut);

}  // namespace wqmd::cli
