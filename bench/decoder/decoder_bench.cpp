// Decoder throughput over the corpus streams through the public Aux and Raw
// handles, the playing time and the conversion, on each form of the streams
// (plain blocks, zstd frames, the codec's music method), side by side with
// memcpy and zstd on the same bytes, and the codec's two methods expanding
// and compressing the same blocks.  Every benchmark goes through all the
// corpus's music once per iteration; bytes are sub-block data bytes (what
// the decoder parses), items are events.  WQMD_BENCH_CORPUS names another
// folder of .mid files to measure.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_corpus.h"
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

// Where the bytes are expanded and copied to: a block holds at most 7000
// bytes of sub-block data.
constexpr uint32_t kBlockCapacity = 7000;

uint8_t* Area() {
  static std::vector<uint8_t> area(kBlockCapacity);
  return area.data();
}

// The forms of a corpus stream.
enum Form { kPlain, kZstd, kMusic };

const Bytes& StreamOf(const wqmd::bench::CorpusFile& file, Form form) {
  return form == kPlain ? file.plainStream : form == kZstd ? file.zstdStream : file.compressedStream;
}

const std::vector<Bytes>& PayloadsOf(const wqmd::bench::CorpusFile& file, Form form) {
  return form == kZstd ? file.zstdPayloads : file.compressedPayloads;
}

// The playing time of every stream through an Aux handle, as a host
// measures a stream it holds.
void AuxDecode(benchmark::State& state, Form form) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    uint64_t total = 0;
    for (const auto& file : Corpus()) {
      WqMDRawHandle handle = nullptr;
      if (WqMDAuxOpen(&handle) != WQMD_OK) {
        state.SkipWithError("no Aux handle");
        return;
      }
      const Bytes& stream = StreamOf(file, form);
      uint32_t ms = 0;
      uint32_t consumed = 0;
      if (WqMDAuxDecode(handle, stream.data(), static_cast<uint32_t>(stream.size()), &ms, &consumed) != WQMD_OK) {
        state.SkipWithError("measure failed");
      }
      WqMDAuxClose(handle);
      total += ms;
    }
    benchmark::DoNotOptimize(total);
  }
  Count(state, true);
}

// Every event of every stream through a Raw handle, 512 at a time, as a host
// that schedules the events itself takes them.
void RawDecode(benchmark::State& state, Form form) {
  if (!Ready(state)) return;
  static std::vector<WqMDMidiEvent> events(512);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& file : Corpus()) {
      WqMDRawOpenRecord open{sizeof(WqMDRawOpenRecord), 0};
      WqMDRawHandle handle = nullptr;
      if (WqMDRawOpen(&handle, &open) != WQMD_OK) {
        state.SkipWithError("no Raw handle");
        return;
      }
      const Bytes& stream = StreamOf(file, form);
      const uint8_t* data = stream.data();
      auto left = static_cast<uint32_t>(stream.size());
      for (;;) {
        uint32_t count = 0;
        uint32_t consumed = 0;
        if (WqMDRawDecode(handle, data, left, events.data(), static_cast<uint32_t>(events.size()), &count,
                          &consumed) != WQMD_OK) {
          break;
        }
        for (uint32_t i = 0; i < count; ++i) sum += events[i].delay + (events[i].message & 0xFF);
        data += consumed;
        left -= consumed;
        if (count == 0 && (consumed == 0 || left == 0)) break;
      }
      WqMDRawClose(handle);
    }
    benchmark::DoNotOptimize(sum);
  }
  Count(state, true);
}

void Memcpy(benchmark::State& state) {
  if (!Ready(state)) return;
  uint8_t* area = Area();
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
  uint8_t* area = Area();
  const auto& frames = StandardFrames();
  for (auto _ : state) {
    for (const Bytes& frame : frames) {
      size_t n = ZSTD_decompress(area, kBlockCapacity, frame.data(), frame.size());
      benchmark::DoNotOptimize(n);
    }
  }
  Count(state, false);
}

// The playing time of every stream, as stream input measures it.
void StreamInfo(benchmark::State& state, Form form) {
  if (!Ready(state)) return;
  for (auto _ : state) {
    uint64_t total = 0;
    for (const auto& file : Corpus()) {
      const Bytes& stream = StreamOf(file, form);
      uint32_t ms = 0;
      if (WqMDGetStreamInfo(stream.data(), static_cast<uint32_t>(stream.size()), &ms) != WQMD_OK) {
        state.SkipWithError("measure failed");
      }
      total += ms;
    }
    benchmark::DoNotOptimize(total);
  }
  Count(state, true);
}

// Every stream converted to a Standard MIDI File.
void KruToMid(benchmark::State& state, Form form) {
  if (!Ready(state)) return;
  static std::vector<uint8_t> out;
  for (const auto& file : Corpus()) out.resize(std::max(out.size(), file.plainStream.size() * 8 + 4096));
  for (auto _ : state) {
    for (const auto& file : Corpus()) {
      const Bytes& stream = StreamOf(file, form);
      uint32_t size = 0;
      if (WqMDKruToMid(stream.data(), static_cast<uint32_t>(stream.size()), out.data(),
                       static_cast<uint32_t>(out.size()), &size) != WQMD_OK) {
        state.SkipWithError("conversion failed");
      }
      benchmark::DoNotOptimize(size);
    }
  }
  Count(state, true);
}

// The codec expanding the blocks of the zstd streams or of the default ones.
void CodecDecompress(benchmark::State& state, Form form) {
  if (!Ready(state)) return;
  uint8_t* area = Area();
  uint32_t handle = 0;
  WqLosslessDecompressCreate(&handle);
  for (auto _ : state) {
    for (const auto& file : Corpus()) {
      for (const Bytes& payload : PayloadsOf(file, form)) {
        uint8_t info[WQLOSSLESS_BLOCK_INFO_SIZE] = {WQLOSSLESS_BLOCK_INFO_SIZE};
        WqLosslessDecompressReset(handle);
        uint32_t status = WqLosslessDecompressBlock(handle, payload.data() + 4, static_cast<uint32_t>(payload.size() - 4),
                                                    area, kBlockCapacity, info);
        benchmark::DoNotOptimize(status);
      }
    }
  }
  WqLosslessDecompressDestroy(handle);
  Count(state, false);
}

// The codec compressing every block by a method.
void CodecCompress(benchmark::State& state, uint32_t method) {
  if (!Ready(state)) return;
  static std::vector<uint8_t> out(WqLosslessCompressBound(kBlockCapacity));
  for (auto _ : state) {
    for (const auto& file : Corpus()) {
      for (const Bytes& block : file.plainPayloads) {
        uint32_t length = 0;
        uint32_t status = WqLosslessCompressBlockMethod(method, block.data(), static_cast<uint32_t>(block.size()),
                                                        out.data(), static_cast<uint32_t>(out.size()), &length);
        benchmark::DoNotOptimize(status);
      }
    }
  }
  Count(state, false);
}

}  // namespace

BENCHMARK_CAPTURE(AuxDecode, plain, kPlain);
BENCHMARK_CAPTURE(AuxDecode, zstd, kZstd);
BENCHMARK_CAPTURE(AuxDecode, music, kMusic);
BENCHMARK_CAPTURE(RawDecode, plain, kPlain);
BENCHMARK_CAPTURE(RawDecode, zstd, kZstd);
BENCHMARK_CAPTURE(RawDecode, music, kMusic);
BENCHMARK_CAPTURE(StreamInfo, plain, kPlain);
BENCHMARK_CAPTURE(StreamInfo, zstd, kZstd);
BENCHMARK_CAPTURE(StreamInfo, music, kMusic);
BENCHMARK_CAPTURE(KruToMid, plain, kPlain);
BENCHMARK_CAPTURE(KruToMid, zstd, kZstd);
BENCHMARK_CAPTURE(KruToMid, music, kMusic);
BENCHMARK(Memcpy);
BENCHMARK(ZstdDecompress);
BENCHMARK_CAPTURE(CodecDecompress, zstd, kZstd);
BENCHMARK_CAPTURE(CodecDecompress, music, kMusic);
BENCHMARK_CAPTURE(CodecCompress, zstd, WQLOSSLESS_METHOD_ZSTD)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecCompress, music, WQLOSSLESS_METHOD_MUSIC)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CodecCompress, best, WQLOSSLESS_METHOD_BEST)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
