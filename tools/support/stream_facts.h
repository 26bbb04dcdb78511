// What a whole Kru stream holds, as `wqmd info` and the web module's info
// show it: the file header, the records by type, whether the music is
// compressed, its playing time, and the bytes of a stream cut short inside
// its last record.
#pragma once

#include <cstddef>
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

// WQMD_OK with the layout, or the library's status when the bytes do not
// begin with a Kru file header ("WQ", version 3 or 4); problem then says why.
uint32_t ScanKru(const uint8_t* data, size_t size, KruLayout* layout, std::string* problem);
inline uint32_t ScanKru(const std::vector<uint8_t>& bytes, KruLayout* layout, std::string* problem) {
  return ScanKru(bytes.data(), bytes.size(), layout, problem);
}

// The record type's name for people: "music", "end", "empty" or "type N";
// in JSON the same with "_" for the space.
std::string RecordTypeName(uint32_t type);
std::string RecordJsonName(uint32_t type);

struct StreamFacts {
  size_t bytes = 0;
  KruLayout layout;
  uint32_t durationMs = 0;  // of the complete records
};

// The facts of a stream that begins with a Kru file header; a stream cut
// short is measured on its complete records (layout.trailingBytes says how
// many bytes were cut off).  WQMD_OK, or the status with problem set.
uint32_t MeasureStream(const uint8_t* data, size_t size, StreamFacts* facts, std::string* problem);

// The lines of `wqmd info` for the file shown as name.
std::string InfoText(const StreamFacts& facts, const std::string& name);
// The JSON object of `wqmd info --json`, with a "file" member when file is
// given, and "cut_off_bytes" for a stream cut short.
std::string InfoJson(const StreamFacts& facts, const std::string* file);

}  // namespace wqmd::cli
