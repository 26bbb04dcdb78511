/*
 * Brings a Kru stream into memory by two routes. ReadKruFile checks the bytes with ScanKru, prints
 * its own message and answers an exit status. LoadStream also accepts a Standard MIDI File, which
 * it converts through EncodeMidi, and prints nothing: errors and warnings go back to the caller as
 * text.
 */
#include "kru_file.h"

#include "midi_encode.h"
#include "common.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::cli {

int ReadKruFile(const std::string& command, const std::string& path, std::vector<uint8_t>* bytes, KruLayout* layout) {
  std::string error;
  if (!ReadInput(path, bytes, &error)) return FailText(command, error);
  std::string problem;
  const uint32_t status = ScanKru(*bytes, layout, &problem);
  if (status != WQMD_OK) return Fail(command, ShownName(path) + ": " + problem, status);
  if (layout->trailingBytes != 0) return CutShort(command, path, *layout);
  return kExitOk;
}

int CutShort(const std::string& command, const std::string& path, const KruLayout& layout) {
  return Fail(command,
              ShownName(path) + ": the stream is cut short, its last " + std::to_string(layout.trailingBytes) +
                  " bytes are an incomplete record",
              WQMD_ERR_CORRUPT);
}

bool LooksLikeMidi(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 4 && bytes[0] == 'M' && bytes[1] == 'T' && bytes[2] == 'h' && bytes[3] == 'd';
}

bool LoadStream(const std::string& path, LoadedStream* stream, std::string* error, uint32_t* statusOut) {
  *stream = LoadedStream{};
  // Stays WQMD_OK when the input cannot be read, so the return value, not the status, tells
  // whether loading worked.
  if (statusOut != nullptr) *statusOut = WQMD_OK;
  std::vector<uint8_t> bytes;
  if (!ReadInput(path, &bytes, error)) return false;
  // Told by content, not by file name. Anything without the MThd mark is passed on as it is,
  // without the ScanKru check that ReadKruFile makes.
  if (!LooksLikeMidi(bytes)) {
    stream->bytes = std::move(bytes);
    return true;
  }
  MidiEncoding encoding;
  uint32_t status = EncodeMidi(bytes, /*compressed=*/true, &encoding, /*inexact=*/true);
  if (status != WQMD_OK) {
    *error = ShownName(path) + ": cannot write it as a Kru stream: " +
             (encoding.problem.empty() ? StatusText(status) : encoding.problem + " (" + WqMDStatusName(status) + ")");
    if (statusOut != nullptr) *statusOut = status;
    return false;
  }
  stream->bytes = std::move(encoding.kru);
  stream->fromMidi = true;
  // Both wordings are made now, because the encoding and its counts do not outlive this call.
  stream->dropAccount = DropAccount(encoding, false);
  stream->verboseDropAccount = DropAccount(encoding, true);
  if (encoding.inexact) stream->timingWarning = "its timing is kept only approximately: " + encoding.timingNote;
  return true;
}

}  // namespace wqmd::cli
