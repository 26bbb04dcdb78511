// Device handles on the real timer thread with the recording sink as the
// output: hosts open, feed, play, stop and close handles while their ticks
// fire.  Run under ThreadSanitizer, this shows that close and stop keep out
// of the way of a running tick and of its rescheduling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "platform/posix/recording_output.h"
#include "platform/posix/timer.h"
#include "wqmd.h"

namespace wqmd::test {
namespace {

using namespace std::chrono_literals;
using platform::posix::RecordedEvent;
using platform::posix::RecordedKind;

std::vector<WqMDMidiEvent> Burst(uint32_t n, uint32_t maxDelay, std::mt19937& random) {
  std::vector<WqMDMidiEvent> events(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t key = 36 + i % 48;
    events[i] = {static_cast<uint32_t>(random() % (maxDelay + 1)), 1, (i % 2 ? 0x80u : 0x90u) | (key << 8) | (90u << 16)};
  }
  return events;
}

class DeviceThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recording sink is looked for anew at every device count.
    setenv("WQMD_MIDI_OUT", "record", 0);
    WqMDDeviceCaps caps{sizeof caps, 0, 0, 0};
    ASSERT_EQ(WqMDDeviceGetCaps(&caps), WQMD_OK);
    if (caps.present == 0) GTEST_SKIP() << "needs the system back end (WQMD_PLATFORM=system) with WQMD_MIDI_OUT=record";
    timersBefore_ = platform::posix::TimerActiveEvents();
    periodBefore_ = platform::posix::TimerPeriodBalance();
  }
  void TearDown() override {
    if (IsSkipped()) return;
    EXPECT_EQ(platform::posix::TimerActiveEvents(), timersBefore_);
    EXPECT_EQ(platform::posix::TimerPeriodBalance(), periodBefore_);
    EXPECT_EQ(platform::posix::RecordingOpenOutputs(), 0u);
  }
  uint32_t timersBefore_ = 0;
  int32_t periodBefore_ = 0;
};

// One host, one handle at a time: after a stop the sink hears nothing more
// than the stop's reset until the next start, and after a close nothing at
// all and no timer is left.
TEST_F(DeviceThreadTest, NothingIsSentAfterStopOrClose) {
  std::mt19937 random(1);
  for (int round = 0; round < 40; ++round) {
    const WqMDDeviceConfig config{12, 4, 64};
    WqMDDeviceHandle handle = nullptr;
    ASSERT_EQ(WqMDDeviceOpen(&handle, &config), WQMD_OK);
    const std::vector<WqMDMidiEvent> events = Burst(200, 2, random);
    uint32_t taken = 0;
    ASSERT_EQ(WqMDDeviceInput(handle, events.data(), 200, 20, &taken), WQMD_OK);
    ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));

    uint32_t played = 0;
    const uint32_t stopStatus = WqMDDeviceStopPlay(handle, &played);
    ASSERT_EQ(stopStatus, WQMD_OK);
    const uint32_t afterStop = platform::posix::RecordingCount();
    ASSERT_GT(afterStop, 0u);
    RecordedEvent last{};
    ASSERT_EQ(platform::posix::RecordingRead(afterStop - 1, &last, 1), 1u);
    EXPECT_EQ(last.kind, RecordedKind::Reset) << "round " << round;
    std::this_thread::sleep_for(15ms);
    EXPECT_EQ(platform::posix::RecordingCount(), afterStop) << "sent while stopped, round " << round;

    // Play some more and close while the ticks fire.
    ASSERT_EQ(WqMDDeviceInput(handle, events.data(), 200, 20, &taken), WQMD_OK);
    ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 10000));
    ASSERT_EQ(WqMDDeviceClose(handle), WQMD_OK);
    EXPECT_EQ(platform::posix::TimerActiveEvents(), timersBefore_) << "round " << round;
    const uint32_t afterClose = platform::posix::RecordingCount();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(platform::posix::RecordingCount(), afterClose) << "sent after close, round " << round;
  }
  platform::posix::RecordingClear();
}

// A tick that sends a long backlog is still running when the host closes:
// close waits for it, and the tick's own rescheduling leaves no timer behind.
TEST_F(DeviceThreadTest, CloseWhileATickSendsABacklog) {
  std::mt19937 random(2);
  const std::vector<WqMDMidiEvent> backlog = Burst(8000, 0, random);
  for (int round = 0; round < 40; ++round) {
    const WqMDDeviceConfig config{12, 4, 2000};
    WqMDDeviceHandle handle = nullptr;
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_EQ(WqMDDeviceOpen(&handle, &config), WQMD_OK);
    uint32_t taken = 0;
    ASSERT_EQ(WqMDDeviceInput(handle, backlog.data(), 8000, 1000, &taken), WQMD_OK);
    ASSERT_EQ(taken, 8000u);
    ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
    // The first tick comes 10 ms after the open and sends all 8000 events.
    std::this_thread::sleep_until(opened + std::chrono::microseconds(9000 + random() % 4000));
    ASSERT_EQ(WqMDDeviceClose(handle), WQMD_OK);
    EXPECT_EQ(platform::posix::TimerActiveEvents(), timersBefore_) << "round " << round;
    const uint32_t afterClose = platform::posix::RecordingCount();
    std::this_thread::sleep_for(3ms);
    EXPECT_EQ(platform::posix::RecordingCount(), afterClose) << "sent after close, round " << round;
    platform::posix::RecordingClear();
  }
}

// Several hosts, each with handles of its own, churning through open, feed,
// play, report, stop and close in varied orders while every handle's ticks
// run on the one timer thread.
TEST_F(DeviceThreadTest, HostsChurnHandlesWhileTicksFire) {
  constexpr int kHosts = 4;
  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  std::vector<std::thread> hosts;
  for (int host = 0; host < kHosts; ++host) {
    hosts.emplace_back([host, &failures] {
      std::mt19937 random(100 + host);
      auto check = [&failures](uint32_t status) {
        if (status != WQMD_OK) failures.fetch_add(1);
      };
      for (int round = 0; round < kRounds; ++round) {
        const WqMDDeviceConfig config{12, static_cast<uint32_t>(2 + random() % 3), static_cast<uint32_t>(8 + random() % 64)};
        WqMDDeviceHandle handle = nullptr;
        check(WqMDDeviceOpen(&handle, &config));
        if (handle == nullptr) continue;
        const std::vector<WqMDMidiEvent> events = Burst(300, 3, random);
        const int steps = static_cast<int>(random() % 12);
        for (int step = 0; step < steps; ++step) {
          uint32_t taken = 0;
          uint32_t played = 0;
          WqMDDeviceReport report{sizeof report, 0, 0, 0};
          switch (random() % 5) {
            case 0:
            case 1:
              check(WqMDDeviceInput(handle, events.data(), static_cast<uint32_t>(events.size()), 10, &taken));
              break;
            case 2:
              check(WqMDDeviceStartPlay(handle));
              break;
            case 3:
              check(WqMDDeviceStopPlay(handle, &played));
              break;
            default:
              check(WqMDDeviceGetReport(handle, &report));
              break;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        }
        check(WqMDDeviceClose(handle));
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(failures.load(), 0);
  platform::posix::RecordingClear();
}

}  // namespace
}  // namespace wqmd::test
