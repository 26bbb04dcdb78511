// The corpus as the benchmarks use it: every file's Kru stream, plain,
// compressed as the writer does by default (the codec's music method where
// it is smaller) and as zstd frames only, cut into its music payloads and
// their sub-block data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wqmd::bench {

using Bytes = std::vector<uint8_t>;

struct CorpusFile {
  std::string name;
  Bytes smf;
  Bytes plainStream;
  Bytes compressedStream;
  Bytes zstdStream;                       // WQMD_WRITE_ZSTD
  std::vector<Bytes> plainPayloads;       // = the sub-block data of each block
  std::vector<Bytes> compressedPayloads;  // marker + codec output
  std::vector<Bytes> zstdPayloads;        // marker + zstd frame
  uint64_t events = 0;       // channel messages written
  uint32_t durationMs = 0;   // playing time as the decoder computes it
};

inline constexpr const char* kCorpusDir = "/usr/share/games/openttd/baseset/openmsx";

// The corpus folder: WQMD_BENCH_CORPUS when set, else kCorpusDir.
const char* CorpusDir();

// Every .mid file of the corpus, sorted by name; empty when it is missing.
const std::vector<CorpusFile>& Corpus();

// The payloads of the music records of a stream the writer wrote.
std::vector<Bytes> MusicPayloads(const Bytes& stream);

}  // namespace wqmd::bench
