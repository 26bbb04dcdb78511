// WqMDMidToKru on large generated Standard MIDI Files, with and without
// tempo changes, side by side in one run: the writer's cost grows with the
// events and the tempo changes, not with their product.
//
// Encode/N/T/P/R: one track of N note events (note-on and note-off in turn,
// 1 to 15 ticks apart, division 480; R 1: the same 12 notes 7 ticks apart
// over and over) with T tempo events spread evenly over it, each
// a tempo between whole beats per minute (400000 + k x 13331 microseconds a
// quarter note, k = 0..6), so that the writer keeps changing its tempo
// entries and searches past the file's own timebase; P 1 leaves the blocks
// plain (the writer's own work), 0 compresses them as encode does (the block
// codec's time included).  items_per_second counts the file's note events.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "wqmd.h"
#include "wqmd_ext.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutVarLen(Bytes* out, uint32_t value) {
  uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out->push_back(static_cast<uint8_t>(groups[--count] | 0x80));
  out->push_back(groups[0]);
}

void PutBig32(Bytes* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

// The notes' keys and velocities and the rests between them come from a
// fixed pseudo-random sequence, so that the music is not one pattern over
// and over, which the block codec would take in at a glance.
Bytes GeneratedSmf(uint32_t notes, uint32_t tempos, bool periodic) {
  uint32_t state = 20261225;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 16;
  };
  uint8_t key = 60;
  Bytes track;
  track.reserve(size_t{notes} * 4 + size_t{tempos} * 8 + 16);
  const uint32_t every = tempos == 0 ? 0 : notes / (tempos + 1);
  for (uint32_t i = 0; i < notes; ++i) {
    if (every != 0 && i % every == 0 && i / every < tempos) {
      const uint32_t micros = 400000 + (i / every) % 7 * 13331;
      track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16),
                                 static_cast<uint8_t>(micros >> 8), static_cast<uint8_t>(micros)});
    }
    const bool on = i % 2 == 0;
    if (periodic) {
      PutVarLen(&track, 7);
      track.insert(track.end(), {static_cast<uint8_t>(on ? 0x90 : 0x80), static_cast<uint8_t>(60 + i / 2 % 12),
                                 static_cast<uint8_t>(on ? 100 : 0)});
    } else {
      PutVarLen(&track, 1 + next() % 15);
      if (on) key = static_cast<uint8_t>(36 + next() % 48);
      track.insert(track.end(), {static_cast<uint8_t>(on ? 0x90 : 0x80), key,
                                 static_cast<uint8_t>(on ? 40 + next() % 80 : 0)});
    }
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  Bytes smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
  PutBig32(&smf, static_cast<uint32_t>(track.size()));
  smf.insert(smf.end(), track.begin(), track.end());
  return smf;
}

void Encode(benchmark::State& state) {
  const auto notes = static_cast<uint32_t>(state.range(0));
  const auto tempos = static_cast<uint32_t>(state.range(1));
  const uint32_t flags = state.range(2) != 0 ? WQMD_WRITE_PLAIN : 0;
  const Bytes smf = GeneratedSmf(notes, tempos, state.range(3) != 0);
  const auto length = static_cast<uint32_t>(smf.size());
  Bytes out(WqMDMidToKruBound(length));
  WqMDWriteReport report{};
  uint32_t written = 0;
  for (auto _ : state) {
    const uint32_t status = WqMDMidToKru(smf.data(), length, flags, out.data(), static_cast<uint32_t>(out.size()),
                                         &written, &report);
    if (status != WQMD_OK) {
      state.SkipWithError(report.problem);
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * notes);
  state.counters["smf_bytes"] = static_cast<double>(length);
  state.counters["kru_bytes"] = static_cast<double>(written);
  state.counters["tempo_entries"] = static_cast<double>(report.tempoEntries);
  state.counters["timebase"] = static_cast<double>(report.timebase);
  state.counters["worst_us"] = static_cast<double>(
      report.worstErrorUs > report.worstConvertedErrorUs ? report.worstErrorUs : report.worstConvertedErrorUs);
}

// The comparison first, then how the cost grows with the events.
BENCHMARK(Encode)
    ->ArgNames({"notes", "tempos", "plain", "periodic"})
    ->Args({960000, 0, 0, 0})
    ->Args({960000, 482, 0, 0})
    ->Args({960000, 0, 1, 0})
    ->Args({960000, 482, 1, 0})
    ->Args({960000, 0, 0, 1})
    ->Args({960000, 482, 0, 1})
    ->Args({240000, 120, 1, 0})
    ->Args({480000, 240, 1, 0})
    ->Args({1920000, 964, 1, 0})
    ->Args({3840000, 1928, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
