// Stream input and read-back against a plain copy of the same bytes.
//
// A corpus file, written as a Kru stream, is handed to WqMDInputStream in
// 1 KiB pieces the way a host does (the unconsumed tail goes in again with
// the next piece), then read back to the last event by a play on the
// simulated clock, which the benchmark runs as fast as it goes.
// The baseline copies the same bytes with memcpy into 40000-byte blocks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/kru_stream.h"
#include "wqmd.h"
#include "wqmd_sim.h"

namespace {

constexpr uint32_t kPiece = 1024;
constexpr const char* kCorpusDir = "/usr/share/games/openttd/baseset/openmsx";

// The largest corpus file as a Kru stream.
std::vector<uint8_t> CorpusStream(bool compressed) {
  std::string largest;
  uintmax_t largestSize = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpusDir, error)) {
    if (entry.path().extension() != ".mid") continue;
    if (entry.file_size() > largestSize) largestSize = entry.file_size(), largest = entry.path().string();
  }
  std::ifstream in(largest, std::ios::binary);
  std::vector<uint8_t> smf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return smf.empty() ? smf : wqmd::bench::WriteKru(smf, compressed ? 0 : WQMD_WRITE_PLAIN);
}

const std::vector<uint8_t>& Stream(bool compressed) {
  static const std::vector<uint8_t> plain = CorpusStream(false);
  static const std::vector<uint8_t> packed = CorpusStream(true);
  return compressed ? packed : plain;
}

void StartEngine() {
  static const bool started = [] {
    WqSimActivate();
    WqSimProcessAttach();
    return true;
  }();
  (void)started;
}

// Feeds the whole stream in 1 KiB pieces; returns the stream identifier.
uint32_t InputInPieces(const std::vector<uint8_t>& stream, std::vector<uint8_t>& call) {
  uint32_t id = 0;
  WqMDOpen(&id);
  size_t pending = 0;
  size_t at = 0;
  while (at < stream.size()) {
    size_t take = std::min<size_t>(kPiece, stream.size() - at);
    std::memcpy(call.data() + pending, stream.data() + at, take);
    at += take;
    pending += take;
    uint32_t consumed = 0;
    if (WqMDInputStream(id, call.data(), static_cast<uint32_t>(pending), &consumed) != WQMD_OK) break;
    std::memmove(call.data(), call.data() + consumed, pending - consumed);
    pending -= consumed;
  }
  WqMDSetEOFMark(id);
  return id;
}

// Plays the stored stream to its end on the virtual clock, a second at a
// time; answers the virtual time it took.
uint32_t ReadBack(uint32_t id) {
  const uint32_t start = WqSimClock();
  if (WqMDStartPlay(id, 0) != WQMD_OK) return 0;
  WqMDStreamReport report{};
  do {
    WqSimAdvance(1000);
    WqMDHeartbeat();
    WqMDGetReport(id, &report, sizeof report);
  } while (report.state == WQMD_STATE_PLAYING);
  WqSimClearCalls();
  return WqSimClock() - start;
}

void Run(benchmark::State& state, bool compressed, bool read) {
  StartEngine();
  const std::vector<uint8_t>& stream = Stream(compressed);
  if (stream.empty()) {
    state.SkipWithError("no corpus stream");
    return;
  }
  std::vector<uint8_t> call(stream.size() + kPiece);
  uint32_t playedMs = 0;
  for (auto _ : state) {
    uint32_t id = InputInPieces(stream, call);
    if (read) playedMs = ReadBack(id);
    WqMDClose(id);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
  if (read) state.counters["played_ms"] = playedMs;
}

void BM_InputStream_Plain(benchmark::State& state) { Run(state, false, false); }
void BM_InputAndPlay_Plain(benchmark::State& state) { Run(state, false, true); }
void BM_InputStream_Compressed(benchmark::State& state) { Run(state, true, false); }
void BM_InputAndPlay_Compressed(benchmark::State& state) { Run(state, true, true); }

// The same bytes copied into 40000-byte blocks, one memcpy per 1 KiB piece.
void BM_MemcpyIntoBlocks(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream(false);
  std::vector<std::vector<uint8_t>> blocks(stream.size() / 40000 + 1, std::vector<uint8_t>(40000));
  for (auto _ : state) {
    size_t block = 0;
    size_t used = 0;
    for (size_t at = 0; at < stream.size(); at += kPiece) {
      size_t take = std::min<size_t>(kPiece, stream.size() - at);
      if (used + take > 40000) ++block, used = 0;
      std::memcpy(blocks[block].data() + used, stream.data() + at, take);
      used += take;
    }
    benchmark::DoNotOptimize(blocks[0].data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(BM_MemcpyIntoBlocks);
BENCHMARK(BM_InputStream_Plain);
BENCHMARK(BM_InputAndPlay_Plain);
BENCHMARK(BM_InputStream_Compressed);
BENCHMARK(BM_InputAndPlay_Compressed);

}  // namespace

BENCHMARK_MAIN();
