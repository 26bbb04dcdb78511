// Shared pieces of the format tests: a fresh library load on the simulated
// platform, and streams built from readable pieces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "support/kru_builder.h"
#include "wqlossless.h"
#include "wqmd.h"
#include "wqmd_sim.h"

namespace wqmd::test {

// Every test starts with a freshly loaded library; at the end every block
// the test's calls took must have been given back, leaving only the
// engine's own.
class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WqSimActivate();
    WqSimProcessAttach();
    ASSERT_NE(engine, nullptr);
    liveWithEngine_ = WqSimLiveAllocations();
  }
  void TearDown() override {
    EXPECT_EQ(WqSimLiveAllocations(), liveWithEngine_);
    WqSimProcessDetach();
  }

 private:
  uint32_t liveWithEngine_ = 0;
};

// 120 ticks are 500 ms at the default timebase and tempo.
inline constexpr uint32_t kBeat = 120;

// A kind-2 sub-block of `count` note-ons (count <= 63), each a beat after the one before.
inline Bytes BeatsSubBlock(uint32_t count, uint8_t channel = 0) {
  Bytes events;
  for (uint32_t i = 0; i < count; ++i) events = Concat({events, Event(kBeat, NoteOn(channel, 60, 100))});
  return SubBlock(2, events);
}

// A stream with one record per block, in the long form.
inline Bytes StreamOf(const std::vector<Bytes>& records, uint8_t version = 3) {
  Bytes out = FileHeader(version);
  for (const Bytes& record : records) out.insert(out.end(), record.begin(), record.end());
  return out;
}

// A compressed music block: the marker, then the codec's output for data;
// empty when the codec refuses.
inline Bytes CompressedBlock(const Bytes& data) {
  Bytes out(4 + WqLosslessCompressBound(static_cast<uint32_t>(data.size())));
  out[0] = 0x00;
  out[1] = 0x04;
  out[2] = 0x02;
  out[3] = 0x00;
  uint32_t length = 0;
  if (WqLosslessCompressBlock(data.data(), static_cast<uint32_t>(data.size()), out.data() + 4,
                              static_cast<uint32_t>(out.size() - 4), &length) != 0)
    return {};
  out.resize(4 + length);
  return out;
}

}  // namespace wqmd::test
