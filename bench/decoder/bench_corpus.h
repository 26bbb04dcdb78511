// The corpus as the benchmarks use it: every file's Kru stream, plain and
// compressed, cut into its music payloads and their sub-block data.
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
  std::vector<Bytes> plainPayloads;       // = the sub-block data of each block
  std::vector<Bytes> compressedPayloads;  // marker + codec output
  uint64_t events = 0;       // channel messages written
  uint32_t durationMs = 0;   // playing time as the decoder computes it
};

inline constexpr const char* kCorpusDir = "/usr/share/games/openttd/baseset/openmsx";

// Every .mid file of the corpus, sorted by name; empty when it is missing.
const std::vector<CorpusFile>& Corpus();

// The payloads of the music records of a stream the writer wrote.
std::vector<Bytes> MusicPayloads(const Bytes& stream);

}  // namespace wqmd::bench
