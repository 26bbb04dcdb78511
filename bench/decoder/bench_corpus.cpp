#include "bench_corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/framing.h"
#include "format/writer/kru_writer.h"

namespace wqmd::bench {

std::vector<Bytes> MusicPayloads(const Bytes& stream) {
  std::vector<Bytes> out;
  RecordCursor cursor;
  CursorInit(&cursor, stream.data(), static_cast<uint32_t>(stream.size()), 0);
  const uint8_t* payload = nullptr;
  uint32_t type = 0;
  uint32_t length = 0;
  while (CursorNextRecord(&cursor, &payload, &type, &length) == 0) {
    if (type == 62) out.emplace_back(payload, payload + length);
  }
  return out;
}

const std::vector<CorpusFile>& Corpus() {
  static const std::vector<CorpusFile> corpus = [] {
    std::vector<CorpusFile> files;
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpusDir, error)) {
      if (entry.path().extension() == ".mid") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      CorpusFile file;
      file.name = path.filename().string();
      std::ifstream in(path, std::ios::binary);
      file.smf.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      KruWriterOptions options;
      KruWriterReport report;
      if (KruWriteFromSmf(file.smf.data(), file.smf.size(), options, &file.compressedStream, &report) !=
          KruWriteStatus::kOk) {
        continue;
      }
      options.compressed = false;
      KruWriteFromSmf(file.smf.data(), file.smf.size(), options, &file.plainStream, nullptr);
      file.plainPayloads = MusicPayloads(file.plainStream);
      file.compressedPayloads = MusicPayloads(file.compressedStream);
      file.events = report.events;
      files.push_back(std::move(file));
    }
    return files;
  }();
  return corpus;
}

}  // namespace wqmd::bench
