/*
 * Turns a folder of .mid files into the benchmarks' shared input: each file is written as a Kru
 * stream in three forms, and each stream is cut into its music payloads. The first Corpus() call
 * does all this work; later calls return the same list, whatever the environment says by then.
 */
#include "bench_corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/kru_stream.h"
#include "wqmd.h"

namespace wqmd::bench {
// The writer's streams hold long-form records (two length bytes, a type
// byte, the payload) and end with a one-byte short record.
std::vector<Bytes> MusicPayloads(const Bytes& stream) {
  std::vector<Bytes> out;
  size_t pos = 8;
  while (pos + 3 <= stream.size() && (stream[pos] & 0x80) == 0) {
    // The low seven bits come first, and the length counts the type byte: 0x05 0x02 gives 5 + 2 *
    // 128 = 261, so a payload of 260 bytes.
    const size_t length = stream[pos] + stream[pos + 1] * 128u;
    if (length == 0 || pos + 2 + length > stream.size()) break;
    if (stream[pos + 2] == WQMD_REC_MUSIC) {
      out.emplace_back(stream.begin() + static_cast<long>(pos + 3), stream.begin() + static_cast<long>(pos + 2 + length));
    }
    pos += 2 + length;
  }
  return out;
}

const char* CorpusDir() {
  const char* dir = std::getenv("WQMD_BENCH_CORPUS");
  return dir != nullptr && *dir != '\0' ? dir : kCorpusDir;
}

const std::vector<CorpusFile>& Corpus() {
  static const std::vector<CorpusFile> corpus = [] {
    std::vector<CorpusFile> files;
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    // With the error code, a missing folder gives an empty corpus instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(CorpusDir(), error)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".mid" || extension == ".MID") paths.push_back(entry.path());
    }
    // Directory order is unspecified, and the codec study splits its folds by index.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      CorpusFile file;
      file.name = path.filename().string();
      std::ifstream in(path, std::ios::binary);
      file.smf.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      WqMDWriteReport report{};
      file.compressedStream = WriteKru(file.smf, 0, &report);
      // A file that gives no stream is left out entirely.
      if (file.compressedStream.empty()) continue;
      file.plainStream = WriteKru(file.smf, WQMD_WRITE_PLAIN);
      file.zstdStream = WriteKru(file.smf, WQMD_WRITE_ZSTD);
      file.zstdPayloads = MusicPayloads(file.zstdStream);
      file.plainPayloads = MusicPayloads(file.plainStream);
      file.compressedPayloads = MusicPayloads(file.compressedStream);
      file.events = report.events;
      file.durationMs = report.durationMs;
      files.push_back(std::move(file));
    }
    return files;
  }();
  return corpus;
}

}  // namespace wqmd::bench
