#include "kru_file.h"

#include <algorithm>
#include <iterator>

#include "midi_encode.h"
#include "common.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::cli {

uint32_t ScanKru(const std::vector<uint8_t>& bytes, KruLayout* layout, std::string* problem) {
  *layout = KruLayout{};
  // The library checks at most 4 GB; a larger stream is refused after its header.
  const auto checked = static_cast<uint32_t>(std::min<size_t>(bytes.size(), 0xFFFFFFFFu));
  WqMDKruCheck check{};
  const uint32_t status = WqMDCheckKru(bytes.data(), checked, &check);
  if (status != WQMD_OK) {
    if (check.version != 0 || (bytes.size() >= 8 && bytes[0] == 'W' && bytes[1] == 'Q')) {
      *problem = "Kru stream version " + std::to_string(check.version) + " is not supported (3 and 4 are)";
    } else {
      *problem = check.looksLikeSmf ? "it is a Standard MIDI File" : "it does not begin with a \"WQ\" file header";
    }
    return status;
  }
  if (bytes.size() > 0xFFFFFFFFu) {
    *problem = "stream is larger than 4 GB";
    return WQMD_ERR_BAD_PARAM;
  }
  layout->version = check.version;
  layout->hasMusic = check.hasMusic != 0;
  layout->compressed = check.compressed != 0;
  for (uint32_t type = 0; type < std::size(check.recordsByType); ++type) {
    if (check.recordsByType[type] != 0) layout->recordsByType[type] = check.recordsByType[type];
  }
  if (check.emptyRecords != 0) layout->recordsByType[WQMD_REC_EMPTY] = check.emptyRecords;
  layout->recordBytes = check.recordBytes;
  layout->trailingBytes = check.trailingBytes;
  return WQMD_OK;
}

int ReadKruFile(const std::string& command, const std::string& path, std::vector<uint8_t>* bytes, KruLayout* layout) {
  std::string error;
  if (!ReadInput(path, bytes, &error)) return FailText(command, error);
  std::string problem;
  const uint32_t status = ScanKru(*bytes, layout, &problem);
  if (status != WQMD_OK) return Fail(command, ShownName(path) + ": " + problem, status);
  if (layout->trailingBytes != 0) {
    return Fail(command,
                ShownName(path) + ": the stream is cut short, its last " + std::to_string(layout->trailingBytes) +
                    " bytes are an incomplete record",
                WQMD_ERR_CORRUPT);
  }
  return kExitOk;
}

bool LooksLikeMidi(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'T' && bytes[2] == 'h' && bytes[3] == 'd';
}

std::string RecordTypeName(uint32_t type) {
  switch (type) {
    case WQMD_REC_MUSIC: return "music";
    case WQMD_REC_END: return "end";
    case WQMD_REC_EMPTY: return "empty";
    default: return "type " + std::to_string(type);
  }
}

bool LoadStream(const std::string& path, LoadedStream* stream, std::string* error, uint32_t* statusOut) {
  *stream = LoadedStream{};
  if (statusOut != nullptr) *statusOut = WQMD_OK;
  std::vector<uint8_t> bytes;
  if (!ReadInput(path, &bytes, error)) return false;
  if (!LooksLikeMidi(bytes)) {
    stream->bytes = std::move(bytes);
    return true;
  }
  MidiEncoding encoding;
  uint32_t status = EncodeMidi(bytes, 0, &encoding);
  if (status != WQMD_OK) {
    *error = ShownName(path) + ": cannot write it as a Kru stream: " +
             (encoding.problem.empty() ? StatusText(status) : encoding.problem + " (" + StatusText(status) + ")");
    if (statusOut != nullptr) *statusOut = status;
    return false;
  }
  stream->bytes = std::move(encoding.kru);
  stream->fromMidi = true;
  stream->droppedEvents = encoding.dropped;
  stream->dropNote = encoding.dropNote;
  return true;
}

}  // namespace wqmd::cli
