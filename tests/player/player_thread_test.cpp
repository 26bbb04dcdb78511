// The player on the real timer thread with the recording sink as its output
// and a host thread calling the heartbeat every 20 ms.  Run under
// ThreadSanitizer, this shows that the ring's hand-over between the feeder
// and TimerTick is sound and that stopping a play never races a running
// tick.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "format/writer/kru_writer.h"
#include "platform/posix/recording_output.h"
#include "player_fixture.h"

namespace wqmd::test {
namespace {

using namespace std::chrono_literals;
using platform::posix::RecordedEvent;
using platform::posix::RecordedKind;

// About `ms` of music: notes on four channels, delays of 0 to 9 ms.
std::vector<Timed> Music(uint32_t ms) {
  std::vector<Timed> events;
  uint32_t time = 0;
  for (uint32_t i = 0; time < ms; ++i) {
    const uint32_t delay = (i * 7) % 10;
    const uint32_t channel = i % 4;
    const uint32_t key = 36 + (i / 2) % 48;
    events.push_back({delay, i % 2 == 0 ? Msg(0x90 | channel, key, 90) : Msg(0x80 | channel, key, 0)});
    time += delay;
  }
  return events;
}

std::vector<uint32_t> RecordedMessages() {
  std::vector<uint32_t> out;
  for (const RecordedEvent& event : platform::posix::RecordingSnapshot()) {
    if (event.kind == RecordedKind::Message) out.push_back(event.message);
  }
  return out;
}

class PlayerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WqMDPlayerStatus status{};
    if (WqMDStatus(&status, sizeof status) != WQMD_OK || status.deviceAvailable == 0) {
      GTEST_SKIP() << "needs WQMD_PLATFORM=system and WQMD_MIDI_OUT=record";
    }
  }

  uint32_t OpenStream(const std::vector<Timed>& events) {
    uint32_t id = 0;
    EXPECT_EQ(WqMDOpen(&id), WQMD_OK);
    for (const Bytes& record : StreamRecords(events, 40, true)) {
      uint32_t consumed = 0;
      EXPECT_EQ(WqMDInputStream(id, record.data(), static_cast<uint32_t>(record.size()), &consumed), WQMD_OK);
    }
    EXPECT_EQ(WqMDSetEOFMark(id), WQMD_OK);
    return id;
  }

  // The host thread: heartbeats every 20 ms, the status read on the way,
  // until the play has ended by itself or `stopAfter` has passed.
  static void Host(uint32_t id, std::chrono::milliseconds stopAfter) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
    for (;;) {
      std::this_thread::sleep_for(20ms);
      WqMDHeartbeat();
      WqMDPlayerStatus status{};
      WqMDStatus(&status, sizeof status);
      WqMDStreamReport report{};
      WqMDGetReport(id, &report, sizeof report);
      if (report.state == WQMD_STATE_STOPPED) return;
      if (std::chrono::steady_clock::now() - start > stopAfter) {
        uint32_t position = 0;
        EXPECT_EQ(WqMDTerminatePlay(id, &position), WQMD_OK);
        return;
      }
    }
  }
};

TEST_F(PlayerThreadTest, EveryEventIsSentOnceInOrder) {
  const std::vector<Timed> events = Music(2500);
  const uint32_t id = OpenStream(events);
  platform::posix::RecordingClear();
  std::thread host(Host, id, 10s);
  host.join();

  std::vector<uint32_t> expected;
  for (const Timed& event : events) expected.push_back(event.message);
  EXPECT_EQ(RecordedMessages(), expected);
  EXPECT_EQ(platform::posix::RecordingDropped(), 0u);
  EXPECT_EQ(platform::posix::RecordingOpenOutputs(), 0u);
  WqMDStreamReport report{};
  EXPECT_EQ(WqMDGetReport(id, &report, sizeof report), WQMD_OK);
  EXPECT_EQ(report.reason, WQMD_REASON_END);
  EXPECT_EQ(WqMDClose(id), WQMD_OK);
}

// Plays stopped while their ticks run: what was sent is the beginning of
// the music, in order, and nothing follows the stop's reset.
TEST_F(PlayerThreadTest, StopInTheMiddleOfAPlay) {
  const std::vector<Timed> events = Music(2000);
  std::vector<uint32_t> music;
  for (const Timed& event : events) music.push_back(event.message);
  const uint32_t id = OpenStream(events);
  for (int round = 0; round < 5; ++round) {
    platform::posix::RecordingClear();
    std::thread host(Host, id, std::chrono::milliseconds(100 + 60 * round));
    host.join();
    const std::vector<RecordedEvent> recorded = platform::posix::RecordingSnapshot();
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.back().kind, RecordedKind::Reset);
    std::vector<uint32_t> sent = RecordedMessages();
    ASSERT_LT(sent.size(), music.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), music.begin())) << round;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(platform::posix::RecordingSnapshot().size(), recorded.size()) << "nothing after the stop";
  }
  EXPECT_EQ(platform::posix::RecordingOpenOutputs(), 0u);
  EXPECT_EQ(WqMDClose(id), WQMD_OK);
}

// A stream written from a file that begins with GM System On and a GS
// reset carries them, but a played event is a short message: the output gets
// the notes and no cut-off system exclusive message.
TEST_F(PlayerThreadTest, SystemExclusiveNeverReachesTheOutputCutOff) {
  const Bytes track = {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,
                       0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,
                       0x10, 0x90, 0x3C, 0x64, 0x10, 0xF0, 0x01, 0xF7, 0x10, 0x80, 0x3C, 0x00,
                       0x00, 0xFF, 0x2F, 0x00};
  Bytes smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0,
               static_cast<uint8_t>(track.size())};
  smf.insert(smf.end(), track.begin(), track.end());
  Bytes stream;
  KruWriterReport report;
  ASSERT_EQ(KruWriteFromSmf(smf.data(), smf.size(), KruWriterOptions{}, &stream, &report), KruWriteStatus::kOk);
  ASSERT_EQ(report.events, 5u) << "the writer carries the three system exclusive messages";

  uint32_t id = 0;
  ASSERT_EQ(WqMDOpen(&id), WQMD_OK);
  uint32_t consumed = 0;
  ASSERT_EQ(WqMDInputStream(id, stream.data(), static_cast<uint32_t>(stream.size()), &consumed), WQMD_OK);
  ASSERT_EQ(WqMDSetEOFMark(id), WQMD_OK);
  platform::posix::RecordingClear();
  std::thread host(Host, id, 10s);
  host.join();
  EXPECT_EQ(RecordedMessages(), (std::vector<uint32_t>{Msg(0x90, 0x3C, 0x64), Msg(0x80, 0x3C, 0x00)}));
  EXPECT_EQ(WqMDClose(id), WQMD_OK);
}

}  // namespace
}  // namespace wqmd::test
