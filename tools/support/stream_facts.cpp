// The facts of a Kru stream and the two ways they are shown: lines for
// people and one JSON object for scripts.
#include "stream_facts.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "text_forms.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::cli {

// Checks the header before the size limit, so a huge file of another kind is told what it is
// rather than that it is too large. On failure the layout stays at its defaults.
uint32_t ScanKru(const uint8_t* data, size_t size, KruLayout* layout, std::string* problem) {
  *layout = KruLayout{};
  // The library checks at most 4 GB; a larger stream is refused after its header.
  const auto checked = static_cast<uint32_t>(std::min<size_t>(size, 0xFFFFFFFFu));
  WqMDKruCheck check{};
  const uint32_t status = WqMDCheckKru(data, checked, &check);
  if (status != WQMD_OK) {
    // A version reported by the library, or the letters "WQ", selects the version message. The
    // size test stands before the reads of data[0] and data[1], so short or empty input is not
    // read past its end.
    if (check.version != 0 || (size >= 8 && data[0] == 'W' && data[1] == 'Q')) {
      *problem = "Kru stream version " + std::to_string(check.version) + " is not supported (3 and 4 are)";
    } else {
      *problem = check.looksLikeSmf ? "it is a Standard MIDI File ('wqmd encode' writes it as a Kru stream)" : "it does not begin with a \"WQ\" file header";
    }
    return status;
  }
  if (size > 0xFFFFFFFFu) {
    *problem = "stream is larger than 4 GB";
    return WQMD_ERR_BAD_PARAM;
  }
  layout->version = check.version;
  layout->hasMusic = check.hasMusic != 0;
  layout->compressed = check.compressed != 0;
  // Only types that occur get an entry, so listings show no zero counts and an empty map means no
  // records.
  for (uint32_t type = 0; type < std::size(check.recordsByType); ++type) {
    if (check.recordsByType[type] != 0) layout->recordsByType[type] = check.recordsByType[type];
  }
  // Empty records are counted apart from the array and join the map under their own type.
  if (check.emptyRecords != 0) layout->recordsByType[WQMD_REC_EMPTY] = check.emptyRecords;
  layout->recordBytes = check.recordBytes;
  layout->trailingBytes = check.trailingBytes;
  return WQMD_OK;
}

std::string RecordTypeName(uint32_t type) {
  switch (type) {
    case WQMD_REC_MUSIC: return "music";
    case WQMD_REC_END: return "end";
    case WQMD_REC_EMPTY: return "empty";
    default: return "type " + std::to_string(type);
  }
}

std::string RecordJsonName(uint32_t type) {
  std::string name = RecordTypeName(type);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// Scans first, because the layout's trailingBytes sets how much is measured. When only the
// measuring fails, facts keeps its size and layout while problem is set.
uint32_t MeasureStream(const uint8_t* data, size_t size, StreamFacts* facts, std::string* problem) {
  *facts = StreamFacts{};
  facts->bytes = size;
  uint32_t status = ScanKru(data, size, &facts->layout, problem);
  if (status != WQMD_OK) return status;
  // With 1000 bytes of which 12 are trailing, 988 are measured. The cast loses nothing, since
  // ScanKru has refused any stream above 0xFFFFFFFF bytes.
  const auto complete = static_cast<uint32_t>(size - facts->layout.trailingBytes);
  status = WqMDGetStreamInfo(data, complete, &facts->durationMs);
  if (status != WQMD_OK) *problem = "cannot measure the music";
  return status;
}

namespace {

// hasMusic is tested first; otherwise a stream without music whose compressed flag is false would
// read as "plain".
const char* MusicForm(const KruLayout& layout) {
  return !layout.hasMusic ? "none" : layout.compressed ? "compressed" : "plain";
}

}  // namespace

std::string InfoText(const StreamFacts& facts, const std::string& name) {
  std::string records;
  for (const auto& [type, count] : facts.layout.recordsByType) {
    if (!records.empty()) records += ", ";
    records += RecordTypeName(type) + " " + std::to_string(count);
  }
  // The buffer takes only numbers and short words; the name, which can be of any length, is joined
  // on afterwards so that snprintf cannot cut it.
  char line[256];
  std::snprintf(line, sizeof line, "bytes:     %zu\nversion:   %u\nmusic:     %s\nduration:  %s (%u ms)\n",
                facts.bytes, facts.layout.version, MusicForm(facts.layout), ClockText(facts.durationMs).c_str(),
                facts.durationMs);
  std::string text = "file:      " + name + "\n" + line;
  text += "records:   " + (records.empty() ? std::string("none") : records) + "\n";
  if (facts.layout.trailingBytes != 0) {
    text += "cut off:   " + std::to_string(facts.layout.trailingBytes) + " bytes (an incomplete last record)\n";
  }
  return text;
}

std::string InfoJson(const StreamFacts& facts, const std::string* file) {
  std::string records;
  for (const auto& [type, count] : facts.layout.recordsByType) {
    if (!records.empty()) records += ", ";
    records += JsonString(RecordJsonName(type)) + ": " + std::to_string(count);
  }
  std::string text = "{";
  // A null file leaves the member out; a given name goes through JsonString, since it may hold
  // quotes or backslashes.
  if (file != nullptr) text += "\"file\": " + JsonString(*file) + ", ";
  text += "\"bytes\": " + std::to_string(facts.bytes) + ", \"version\": " + std::to_string(facts.layout.version) +
          ", \"compressed\": " + (facts.layout.compressed ? "true" : "false") +
          ", \"music\": " + JsonString(MusicForm(facts.layout)) +
          ", \"duration_ms\": " + std::to_string(facts.durationMs) + ", \"records\": {" + records + "}";
  if (facts.layout.trailingBytes != 0) text += ", \"cut_off_bytes\": " + std::to_string(facts.layout.trailingBytes);
  return text + "}";
}

}  // namespace wqmd::cli
