// What the host checks and learns about a whole Kru stream before it hands
// the stream to the library: the file header, the records by type, whether
// the music is compressed, and whether the stream was cut short.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wqmd::cli {

struct KruLayout {
  uint32_t version = 0;
  bool compressed = false;            // decided by the first music record
  bool hasMusic = false;
  std::map<uint32_t, uint32_t> recordsByType;
  uint32_t recordBytes = 0;           // bytes of whole records after the header
  uint32_t trailingBytes = 0;         // bytes of an incomplete last record
};

// WQMD_OK with the layout, or WQMD_ERR_BAD_PARAM when the bytes do not begin
// with a Kru file header ("WQ", version 3 or 4); problem then says why.
uint32_t ScanKru(const std::vector<uint8_t>& bytes, KruLayout* layout, std::string* problem);

// Reads a whole Kru stream from path (or standard input for "-") for the
// command named, and refuses what the library would take for a stream
// without complaint: bytes without a Kru file header, and a stream cut short
// inside its last record.  Answers kExitOk, or the exit status after the
// message has been printed.
int ReadKruFile(const std::string& command, const std::string& path, std::vector<uint8_t>* bytes, KruLayout* layout);

// Whether the bytes begin like a Standard MIDI File.
bool LooksLikeMidi(const std::vector<uint8_t>& bytes);

// The record type's name for people: "music", "end", "empty" or "type N".
std::string RecordTypeName(uint32_t type);

// A Kru stream from a .kru or .mid file (or standard input for "-"): a
// Standard MIDI File is written to Kru in memory first.  On failure answers
// false with a sentence in error; the status, if any, goes to statusOut.
struct LoadedStream {
  std::vector<uint8_t> bytes;
  bool fromMidi = false;
  uint32_t droppedEvents = 0;
  std::string dropNote;  // why events were dropped, when any were
};
bool LoadStream(const std::string& path, LoadedStream* stream, std::string* error, uint32_t* statusOut);

}  // namespace wqmd::cli
