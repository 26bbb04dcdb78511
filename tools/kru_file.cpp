#include "kru_file.h"

#include "format/framing.h"
#include "midi_encode.h"
#include "common.h"
#include "wqmd.h"

namespace wqmd::cli {

uint32_t ScanKru(const std::vector<uint8_t>& bytes, KruLayout* layout, std::string* problem) {
  *layout = KruLayout{};
  if (bytes.size() < kFileHeaderSize || bytes[0] != 'W' || bytes[1] != 'Q') {
    *problem = LooksLikeMidi(bytes) ? "it is a Standard MIDI File"
                                    : "it does not begin with a \"WQ\" file header";
    return WQMD_ERR_BAD_PARAM;
  }
  layout->version = bytes[2];
  if (layout->version < 3 || layout->version > 4) {
    *problem = "Kru stream version " + std::to_string(layout->version) + " is not supported (3 and 4 are)";
    return WQMD_ERR_BAD_PARAM;
  }
  if (bytes.size() > 0xFFFFFFFFu) {
    *problem = "stream is larger than 4 GB";
    return WQMD_ERR_BAD_PARAM;
  }
  RecordCursor cursor;
  CursorInit(&cursor, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
  const uint8_t* payload = nullptr;
  uint32_t type = 0;
  uint32_t length = 0;
  while (CursorNextRecord(&cursor, &payload, &type, &length) == 0) {
    ++layout->recordsByType[type];
    if (type == WQMD_REC_MUSIC && !layout->hasMusic && length >= 4) {
      layout->hasMusic = true;
      layout->compressed = payload[0] == 0x00 && payload[1] == 0x04 && payload[2] == 0x02;
    }
  }
  const uint32_t consumed = CursorConsumed(&cursor);
  layout->recordBytes = consumed - kFileHeaderSize;
  layout->trailingBytes = static_cast<uint32_t>(bytes.size()) - consumed;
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
  uint32_t status = EncodeMidi(bytes, /*compressed=*/true, &encoding);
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
