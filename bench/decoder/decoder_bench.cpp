// Decoder throughput over the corpus streams, side by side with memcpy and
// zstd on the same bytes.  Every benchmark goes through all the corpus's
// music blocks once per iteration; bytes are sub-block data bytes (what the
// decoder parses), items are events.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <vector>

#include "bench_corpus.h"
#include "format/decoder.h"
#include "wqlossless.h"
#include "wqmd.h"

namespace {

using wqmd::bench::Bytes;
using wqmd::bench::Corpus;

struct Totals {
  uint64_t dataBytes = 0;
  uint64_t events = 0;
};

Totals CorpusTotals() {
  Totals t;
  for (const auto& file : Corpus()) {
    for (const Bytes& b : file.plainPayloads) t.dataBytes += b.size();
    t.events += file.events;
  }
  return t;
}

bool Ready(benchmark::State& state) {
  if (Corpus().empty()) {
    state.SkipWithError("no corpus (install openttd-openmsx)");
    return false;
  }
  return true;
}

void Count(benchmark::State& state, bool withEvents) {
  Totals t = CorpusTotals();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.dataBytes));
  if (withEvents) state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * t.events));
}

std::vector<uint8_t>& WorkArea() {
  static std::vector<uint8_t> area(wqmd::kDecoderWorkAreaSize);
  return area;
}

void MeasureBlocks(benchmark::State& state, bool compressed) {
  if (!Ready(state)) return;
  wqmd::MusicDecoder decoder;
  for (auto _ : state) {
    uint64_t total = 0;
    for (const auto& file : Corpus()) {
      wqmd::DecoderInit(&decoder, WorkArea().data());
      for (const Bytes& block : compressed ? file.compressedPayloads : file.plainPayloads) {
        uint32_t ms = 0;
        if (wqmd::DecoderMeasureBlock(&decoder, block.data(), static_cast<uint32_t>(block.size()), &ms) != WQMD_OK) {
          state.SkipWithError("measure failed");
          break;
        }
        total += ms;
      }
      wqmd::DecoderDestroy(&decoder);
    }
    benchmark::DoNotOptimize(total);
  }
  Count(state, true);
}

void NextEvents(benchmark::State& state, bool compressed) {
  if (!Ready(state)) return;
  wqmd::MusicDecoder decoder;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& file : Corpus()) {
      wqmd::DecoderInit(&decoder, WorkArea().data());
      const std::vector<Bytes>& blocks = compressed ? file.compressedPayloads : file.plainPayloads;
      size_t index = 0;
      for (;;) {
        uint32_t delay = 0;
        uint8_t message[4];
        uint32_t status = wqmd::DecoderNextEvent(&decoder, blocks[index].data(),
                                                 static_cast<uint32_t>(blocks[index].size()), &delay, message);
        if (status == WQMD_OK) {
          sum += delay + message[0];
        } else if (status == WQMD_ST_NEED_BLOCK && index + 1 < blocks.size()) {
          ++index;
        } else {
          break;  // the end of the music
        }
      }
      wqmd::DecoderDestroy(&decoder);
    }
    benchmark::DoNotOptimize(sum);
  }
  Count(state, true);
}

void Memcpy(benchmark::State& state) {
  if (!Ready(state)) return;
  uint8_t* area = WorkArea().data() + wqmd::kSubBlockDataOffset;
  for (auto _ : state) {
    for (const auto& file : Corpus()) {
      for (const Bytes& block : file.plainPayloads) {
        std::memcpy(area, block.data(), block.size());
        benchmark::ClobberMemory();
      }
    }
  }
  Count(state, false);
}

// The same sub-block data in standard zstd frames at the codec's level.
const std::vector<Bytes>& StandardFrames() {
  static const std::vector<Bytes> frames = [] {
    std::vector<Bytes> out;
    for (const auto& file : Corpus()) {
      for (const Bytes& block : file.plainPayloads) {
        Bytes frame(ZSTD_compressBound(block.size()));
        frame.resize(ZSTD_compress(frame.data(), frame.size(), block.data(), block.size(), 19));
        out.push_back(std::move(frame));
      }
    }
    return out;
  }();
  return frames;
}

void ZstdDecompress(benchmark::State& state) {
  if (!Ready(state)) return;
  uint8_t* area = WorkArea().data() + wqmd::kSubBlockDataOffset;
  const auto& frames = StandardFrames();
  for (auto _ : state) {
    for (const Bytes& frame : frames) {
      size_t n = ZSTD_decompress(area, wqmd::kExpandedCapacity, frame.data(), frame.size());
      benchmark::DoNotOptimize(n);
    }
  }
  Count(state, false);
}

void CodecDecompress(benchmark::State& state) {
  if (!Ready(state)) return;
  uint8_t* area = WorkArea().data() + wqmd::kSubBlockDataOffset;
  uint32_t handle = 0;
  WqLosslessDecompressCreate(&handle);
  for (auto _ : state) {
    for (const auto& file : Corpus()) {
      for (const Bytes& payload : file.compressedPayloads) {
        uint8_t info[WQLOSSLESS_BLOCK_INFO_SIZE] = {WQLOSSLESS_BLOCK_INFO_SIZE};
        WqLosslessDecompressReset(handle);
        uint32_t status = WqLosslessDecompressBlock(handle, payload.data() + 4, static_cast<uint32_t>(payload.size() - 4),
                                                    area, wqmd::kExpandedCapacity, info);
        benchmark::DoNotOptimize(status);
      }
    }
  }
  WqLosslessDecompressDestroy(handle);
  Count(state, false);
}

}  // namespace

BENCHMARK_CAPTURE(MeasureBlocks, plain, false);
BENCHMARK_CAPTURE(MeasureBlocks, compressed, true);
BENCHMARK_CAPTURE(NextEvents, plain, false);
BENCHMARK_CAPTURE(NextEvents, compressed, true);
BENCHMARK(Memcpy);
BENCHMARK(ZstdDecompress);
BENCHMARK(CodecDecompress);

BENCHMARK_MAIN();
