// Shared pieces of the player tests: an engine on the simulated platform, a
// host loop that advances the virtual clock and calls the heartbeat, streams
// built from timed messages, and what the journal says was sent and when.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "player/output.h"
#include "store/segment_store.h"
#include "store/stream_table.h"
#include "support/kru_builder.h"
#include "support/sim_engine_test.h"
#include "wqmd.h"
#include "wqmd_sim.h"

namespace wqmd::test {

// A MIDI short message as the ring carries it.
inline constexpr uint32_t Msg(uint32_t status, uint32_t data1, uint32_t data2 = 0) {
  return status | (data1 << 8) | (data2 << 16);
}
inline constexpr uint32_t kPauseMessage = 0x90;

struct Timed {
  uint32_t delay;  // ms after the previous message
  uint32_t message;
};

// One tick is one millisecond at timebase 500 and tempo 120.
inline Bytes TimedEvent(const Timed& timed) {
  const uint32_t status = timed.message & 0xFF;
  Bytes message{static_cast<uint8_t>(status), static_cast<uint8_t>(timed.message >> 8)};
  if ((status & 0xE0) != 0xC0) message.push_back(static_cast<uint8_t>(timed.message >> 16));
  return Event(timed.delay, message);
}

// The music records of a stream holding `events`, `perRecord` of them to a
// record; the first record carries the file header before it and the
// timebase, the last one the end of the music when `end` is set.
inline std::vector<Bytes> StreamRecords(const std::vector<Timed>& events, size_t perRecord = 40, bool end = true) {
  std::vector<Bytes> records;
  size_t at = 0;
  do {
    Bytes block = records.empty() ? HeaderSubBlock(500, 120) : Bytes{};
    const size_t stop = std::min(events.size(), at + perRecord);
    while (at < stop) {
      Bytes content;
      for (size_t i = 0; i < 40 && at < stop; ++i, ++at) {
        Bytes event = TimedEvent(events[at]);
        content.insert(content.end(), event.begin(), event.end());
      }
      Bytes sub = SubBlock(2, content);
      block.insert(block.end(), sub.begin(), sub.end());
    }
    if (end && at == events.size()) {
      Bytes sub = EndSubBlock();
      block.insert(block.end(), sub.begin(), sub.end());
    }
    Bytes record = MusicRecord(block);
    if (records.empty()) record = Concat({FileHeader(), record});
    records.push_back(record);
  } while (at < events.size());
  return records;
}

struct Sent {
  uint32_t time;
  uint32_t message;
  bool operator==(const Sent&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  return out << "{" << sent.time << ", 0x" << std::hex << sent.message << std::dec << "}";
}

// Player tests run on a fresh engine of their own; at the end nothing may
// be left open, running or allocated.
class PlayerTest : public SimEngineTest {
 protected:
  void TearDown() override {
    SimEngineTest::TearDown();
    EXPECT_EQ(WqSimOpenOutputs(), 0u);
    EXPECT_EQ(WqSimActiveTimers(), 0u);
    EXPECT_EQ(WqSimPeriodBalance(), 0);
  }

  uint32_t Open() {
    uint32_t id = 0;
    EXPECT_EQ(WqMDOpen(&id), WQMD_OK);
    return id;
  }
  StreamRecord& Stream(uint32_t id) {
    const int32_t index = StreamFind(&engine->streams, id);
    EXPECT_GE(index, 0);
    return engine->streams.records[index < 0 ? 0 : index];
  }
  void Feed(uint32_t id, const Bytes& bytes) {
    uint32_t consumed = 0;
    ASSERT_EQ(WqMDInputStream(id, bytes.data(), static_cast<uint32_t>(bytes.size()), &consumed), WQMD_OK);
    ASSERT_EQ(consumed, bytes.size());
  }
  // A stream with all of `events` stored and, when complete, its end mark set.
  uint32_t OpenStream(const std::vector<Timed>& events, bool complete = true) {
    const uint32_t id = Open();
    for (const Bytes& record : StreamRecords(events, 40, complete)) Feed(id, record);
    if (complete) {
      EXPECT_EQ(WqMDSetEOFMark(id), WQMD_OK);
    }
    return id;
  }

  // The host: `ms` of virtual time, a heartbeat every `step` ms.
  void Run(uint32_t ms, uint32_t step = 20) {
    for (uint32_t done = 0; done < ms; done += step) {
      WqSimAdvance(step);
      WqMDHeartbeat();
    }
  }

  static std::vector<WqSimCall> Journal(uint32_t op) {
    std::vector<WqSimCall> calls(WqSimCallCount());
    calls.resize(WqSimCalls(0, calls.data(), static_cast<uint32_t>(calls.size())));
    std::erase_if(calls, [op](const WqSimCall& call) { return call.op != op; });
    return calls;
  }
  static std::vector<Sent> SentMessages() {
    std::vector<Sent> sent;
    for (const WqSimCall& call : Journal(WQSIM_MIDI_SHORTMSG)) sent.push_back({call.time, call.arg1});
    return sent;
  }
  static std::vector<uint32_t> Messages(const std::vector<Sent>& sent) {
    std::vector<uint32_t> out;
    for (const Sent& s : sent) out.push_back(s.message);
    return out;
  }

  static WqMDStreamReport Report(uint32_t id) {
    WqMDStreamReport report{};
    EXPECT_EQ(WqMDGetReport(id, &report, sizeof report), WQMD_OK);
    return report;
  }
  static WqMDPlayerStatus Status() {
    WqMDPlayerStatus status{};
    EXPECT_EQ(WqMDStatus(&status, sizeof status), WQMD_OK);
    return status;
  }

 private:
};

}  // namespace wqmd::test
