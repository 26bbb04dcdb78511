// Shared pieces of the store tests: an engine on the simulated platform and
// music blocks of exact sizes built from readable sub-blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "store/segment_store.h"
#include "store/stream_table.h"
#include "support/kru_builder.h"
#include "support/sim_engine_test.h"
#include "wqmd.h"
#include "wqmd_sim.h"

namespace wqmd::test {

// Store tests run on a fresh engine of their own (see SimEngineTest).
class StoreTest : public SimEngineTest {
 protected:
  uint32_t Open() {
    uint32_t id = 0;
    EXPECT_EQ(WqMDOpen(&id), WQMD_OK);
    return id;
  }
  StreamRecord& Stream(uint32_t id) {
    int32_t index = StreamFind(&engine->streams, id);
    EXPECT_GE(index, 0);
    return engine->streams.records[index < 0 ? 0 : index];
  }
  // Feeds the whole of bytes in one call and expects all of it taken.
  void FeedAll(uint32_t id, const Bytes& bytes) {
    uint32_t consumed = 0;
    ASSERT_EQ(WqMDInputStream(id, bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed), WQMD_OK);
    ASSERT_EQ(consumed, bytes.size());
  }

 private:
};

// 120 ticks are 500 ms at the default timebase and tempo.
inline constexpr uint32_t kBeat = 120;

// A note of one beat: note-on after `ticks`, note-off a beat later.
inline Bytes NoteSubBlock(uint8_t key, uint32_t ticks = 0) {
  return EventsSubBlock({Event(ticks, NoteOn(0, key, 100)), Event(kBeat, NoteOff(0, key))});
}

// `music` followed by header sub-blocks that carry nothing the decoder acts
// on (entries of id 1), so that the block is exactly `size` bytes.
inline Bytes PaddedBlock(uint32_t size, const Bytes& music = {}) {
  Bytes out = music;
  EXPECT_LE(out.size(), size);
  uint32_t rest = size - static_cast<uint32_t>(out.size());
  auto pad = [&](uint32_t entries) {
    Bytes content;
    for (uint32_t i = 0; i < entries; ++i) content.insert(content.end(), {1, 0, 0});
    Bytes sub = SubBlock(1, content);
    out.insert(out.end(), sub.begin(), sub.end());
    rest -= static_cast<uint32_t>(sub.size());
  };
  while (rest > 257 + 7) pad(85);  // 257 bytes, the largest sub-block
  while (rest > 7) pad(0);         // 2 bytes
  if (rest == 7) pad(1), pad(0);
  else if (rest == 5) pad(1);
  else {
    EXPECT_TRUE(rest % 2 == 0) << "no padding of " << rest << " bytes";
    while (rest >= 2) pad(0);
  }
  return out;
}

inline uint32_t Size(const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

}  // namespace wqmd::test
