// The corpus of real MIDI files (Debian's openttd-openmsx package) and Kru
// streams made from them, for any test program: header only, on top of the
// Kru stream writer that every test program links.
//
//   WQMD_CORPUS_OR_SKIP(files);          // skips the test when the package is missing
//   for (const std::string& path : files) {
//     Bytes stream = CorpusKruStream(path);           // compressed
//     Bytes plain = CorpusKruStream(path, false);     // plain blocks
//   }
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "format/framing.h"
#include "format/writer/kru_writer.h"
#include "format/writer/smf_reader.h"
#include "wqmd.h"

namespace wqmd::test {

using Bytes = std::vector<uint8_t>;  // as in kru_builder.h

inline constexpr const char* kCorpusDir = "/usr/share/games/openttd/baseset/openmsx";

// The .mid files of the corpus, sorted by name; empty when the package is
// not installed.
inline std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpusDir, error)) {
    if (entry.path().extension() == ".mid") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

#define WQMD_CORPUS_OR_SKIP(files)                                                                  \
  const std::vector<std::string> files = ::wqmd::test::CorpusFiles();                              \
  if (files.empty()) GTEST_SKIP() << "no MIDI corpus in " << ::wqmd::test::kCorpusDir               \
                                  << " (install the openttd-openmsx package)"

// The whole file, or nothing when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Kru stream of SMF bytes; empty (with a test failure) when the writer
// refuses them.
inline std::vector<uint8_t> KruStreamFromSmf(const std::vector<uint8_t>& smf, const KruWriterOptions& options,
                                             KruWriterReport* report = nullptr) {
  std::vector<uint8_t> stream;
  SmfStatus smfStatus = SmfStatus::kOk;
  KruWriteStatus status = KruWriteFromSmf(smf.data(), smf.size(), options, &stream, report, &smfStatus);
  EXPECT_EQ(status, KruWriteStatus::kOk) << SmfStatusText(smfStatus);
  return stream;
}
inline std::vector<uint8_t> KruStreamFromSmf(const std::vector<uint8_t>& smf, bool compressed = true,
                                             KruWriterReport* report = nullptr) {
  KruWriterOptions options;
  options.compressed = compressed;
  return KruStreamFromSmf(smf, options, report);
}

inline std::vector<uint8_t> CorpusKruStream(const std::string& path, bool compressed = true,
                                            KruWriterReport* report = nullptr) {
  std::vector<uint8_t> smf = ReadFileBytes(path);
  EXPECT_FALSE(smf.empty()) << "cannot read " << path;
  return KruStreamFromSmf(smf, compressed, report);
}

// Every event of a whole Kru stream, through a Raw decoder handle; a decode
// error fails the test and ends the list.
// The payloads of a stream's music records, in order.
inline std::vector<std::vector<uint8_t>> MusicPayloads(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> payloads;
  RecordCursor cursor;
  CursorInit(&cursor, stream.data(), static_cast<uint32_t>(stream.size()), 0);
  const uint8_t* payload = nullptr;
  uint32_t type = 0;
  uint32_t length = 0;
  while (CursorNextRecord(&cursor, &payload, &type, &length) == 0) {
    if (type == WQMD_REC_MUSIC) payloads.emplace_back(payload, payload + length);
  }
  return payloads;
}

inline std::vector<WqMDMidiEvent> DecodeStream(const std::vector<uint8_t>& stream) {
  std::vector<WqMDMidiEvent> events;
  WqMDRawOpenRecord open{sizeof(WqMDRawOpenRecord), 0};
  WqMDRawHandle handle = nullptr;
  if (WqMDRawOpen(&handle, &open) != WQMD_OK) {
    ADD_FAILURE() << "WqMDRawOpen failed";
    return events;
  }
  const uint8_t* data = stream.data();
  auto left = static_cast<uint32_t>(stream.size());
  WqMDMidiEvent batch[512];
  for (;;) {
    uint32_t count = 0;
    uint32_t consumed = 0;
    uint32_t status = WqMDRawDecode(handle, data, left, batch, 512, &count, &consumed);
    if (status != WQMD_OK) {
      ADD_FAILURE() << "WqMDRawDecode: status " << status;
      break;
    }
    events.insert(events.end(), batch, batch + count);
    data += consumed;
    left -= consumed;
    if (count == 0 && (consumed == 0 || left == 0)) break;
  }
  WqMDRawClose(handle);
  return events;
}

// The packed short message of an SMF event, as the decoder gives it: its
// first four bytes.
inline uint32_t PackedMessage(const SmfEvent& event) {
  uint32_t message = 0;
  for (uint32_t i = 0; i < event.length && i < 4; ++i) message |= uint32_t{event.bytes[i]} << (8 * i);
  return message;
}

}  // namespace wqmd::test
