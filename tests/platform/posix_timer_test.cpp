// The real timer thread and the recording sink of the POSIX back end.  These
// tests assert what happened and in which order, never how late: timing is
// measured by the benchmarks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/clock.h"
#include "platform/posix/recording_output.h"
#include "platform/posix/timer.h"
#include "wqmd_sim.h"

namespace wqmd::platform {
namespace {

using namespace std::chrono_literals;

// Polls the condition every millisecond until it holds or the limit runs out. The condition is
// tested before the clock, so one that already holds returns true whatever the limit. The ten
// seconds bound a hang and claim nothing about timing.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// These tests need the real back end, so SetUp stops a test that would run on the simulation. A
// test must leave no timer event behind, because TearDown counts the active ones.
class PosixTimerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ActiveBackend(), BackendKind::System); }
  void TearDown() override { EXPECT_EQ(posix::TimerActiveEvents(), 0u); }
};

struct Counter {
  std::atomic<uint32_t> calls{0};
  std::atomic<uint32_t> lastId{0};
};

// The id is stored before the count goes up, so a test that has seen the count it waits for also
// reads the id of a call that has happened.
void Count(uint32_t id, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  auto* counter = reinterpret_cast<Counter*>(user);
  counter->lastId.store(id);
  counter->calls.fetch_add(1);
}

TEST_F(PosixTimerTest, OneShotRunsOnceAndPeriodicUntilKilled) {
  Counter once, periodic;
  uint32_t a = timeSetEvent(2, 1, Count, reinterpret_cast<uintptr_t>(&once), kTimeOneShot);
  uint32_t b = timeSetEvent(1, 1, Count, reinterpret_cast<uintptr_t>(&periodic), kTimePeriodic);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  ASSERT_TRUE(WaitFor([&] { return once.calls.load() == 1 && periodic.calls.load() >= 5; }));
  EXPECT_EQ(once.lastId.load(), a);
  EXPECT_EQ(periodic.lastId.load(), b);
  EXPECT_EQ(timeKillEvent(a), kMmSysErrInvalParam);  // already run and gone
  EXPECT_EQ(timeKillEvent(b), 0u);
  // The kill has returned, so no call is running or still to come and this count is final; the 20
  // ms leave room for about twenty periods of an event that had survived.
  uint32_t after = periodic.calls.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(periodic.calls.load(), after);
  EXPECT_EQ(once.calls.load(), 1u);
}

TEST_F(PosixTimerTest, RefusedArgumentsAndCapabilities) {
  EXPECT_EQ(timeSetEvent(0, 1, Count, 0, kTimeOneShot), 0u);
  EXPECT_EQ(timeSetEvent(5, 1, nullptr, 0, kTimeOneShot), 0u);
  EXPECT_EQ(timeKillEvent(0), kMmSysErrInvalParam);
  TimeCaps caps{};
  EXPECT_EQ(timeGetDevCaps(&caps), 0u);
  EXPECT_EQ(caps.periodMin, 1u);
  EXPECT_EQ(timeGetDevCaps(nullptr), kTimerErrNoCanDo);

  // The balance is compared with its value at the start. The refused begin of 0 must not count, so
  // one accepted begin gives balance + 1 and its matching end gives the start value again.
  int32_t balance = posix::TimerPeriodBalance();
  EXPECT_EQ(timeBeginPeriod(0), kTimerErrNoCanDo);
  EXPECT_EQ(timeBeginPeriod(5), 0u);
  EXPECT_EQ(posix::TimerPeriodBalance(), balance + 1);
  EXPECT_EQ(timeEndPeriod(5), 0u);
  EXPECT_EQ(posix::TimerPeriodBalance(), balance);
}

TEST_F(PosixTimerTest, TimeGetTimeIsTheMonotonicClockInMilliseconds) {
  uint32_t before = posix::MillisecondsOf(posix::MonotonicNs());
  uint32_t now = timeGetTime();
  uint32_t after = posix::MillisecondsOf(posix::MonotonicNs());
  // Unsigned differences keep the comparison right across the wrap of the 32-bit milliseconds:
  // before 0xFFFFFFFF, now 0 and after 1 give 1 <= 2. A reading earlier than before would give a
  // huge difference and fail.
  EXPECT_LE(now - before, after - before);
}

// A one-shot that schedules its successor from inside its own callback, the
// way the direct device interface keeps its timer going.  `calls` is the
// callback's last touch of the record, so a test may let it go once it has
// seen the count it waits for.
struct Chain {
  std::atomic<uint32_t> left;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> failedReschedules{0};
  std::atomic<uint32_t> calls{0};
};

void ChainStep(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  auto* chain = reinterpret_cast<Chain*>(user);
  // fetch_sub returns the value before the subtraction, so Chain{20} runs 20 calls: the first sees
  // 20, the last sees 1 and schedules nothing. Once stop is set, left is no longer touched.
  bool more = !chain->stop.load() && chain->left.fetch_sub(1) > 1;
  if (more && timeSetEvent(1, 1, ChainStep, user, kTimeOneShot) == 0) chain->failedReschedules.fetch_add(1);
  chain->calls.fetch_add(1);
}

TEST_F(PosixTimerTest, OneShotReschedulesItselfFromItsCallback) {
  Chain chain{20};
  ASSERT_NE(timeSetEvent(1, 1, ChainStep, reinterpret_cast<uintptr_t>(&chain), kTimeOneShot), 0u);
  ASSERT_TRUE(WaitFor([&] { return chain.calls.load() == 20; }));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(chain.calls.load(), 20u);
  EXPECT_EQ(chain.failedReschedules.load(), 0u);
}

struct SelfKill {
  std::atomic<uint32_t> calls{0};
  std::atomic<uint32_t> killResult{99};
};

void KillSelf(uint32_t id, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  auto* state = reinterpret_cast<SelfKill*>(user);
  state->calls.fetch_add(1);
  state->killResult.store(timeKillEvent(id));  // must not wait for itself
}

TEST_F(PosixTimerTest, KillFromInsideItsOwnCallbackDoesNotWaitForItself) {
  for (uint32_t mode : {kTimePeriodic, kTimeOneShot}) {
    SelfKill state;
    ASSERT_NE(timeSetEvent(1, 1, KillSelf, reinterpret_cast<uintptr_t>(&state), mode), 0u);
    // The result is stored after the kill returns and is the callback's last touch of state. A
    // kill that waited for itself would leave the initial 99 in place and end this wait after ten
    // seconds.
    ASSERT_TRUE(WaitFor([&] { return state.killResult.load() != 99; }));
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(state.calls.load(), 1u) << "mode " << mode;
    // The kill succeeds for the one-shot too: here the event still exists while its callback runs,
    // unlike in the simulation, where a one-shot is gone before its callback.
    EXPECT_EQ(state.killResult.load(), 0u);
  }
}

struct Slow {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
};

void SlowCallback(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  auto* slow = reinterpret_cast<Slow*>(user);
  // The first call alone goes on to sleep; a later periodic call returns here, so finished is set
  // by the call the test saw enter.
  if (slow->entered.exchange(true)) return;
  std::this_thread::sleep_for(30ms);
  slow->finished.store(true);
}

TEST_F(PosixTimerTest, KillWaitsForTheRunningCallback) {
  for (uint32_t mode : {kTimePeriodic, kTimeOneShot}) {
    Slow slow;
    uint32_t id = timeSetEvent(1, 1, SlowCallback, reinterpret_cast<uintptr_t>(&slow), mode);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return slow.entered.load(); }));
    // The callback is inside its 30 ms sleep, so finished is true after the kill only if the kill
    // waited for it. The wait also keeps slow, a local of this loop, alive as long as the callback
    // uses it.
    EXPECT_EQ(timeKillEvent(id), 0u);
    EXPECT_TRUE(slow.finished.load()) << "mode " << mode;
  }
}

// Several host threads start, reschedule and kill events while others fire.
// Once timeKillEvent has returned, the killed event's callback must never
// run again.
struct Tracked {
  std::atomic<uint32_t> id{0};
  std::atomic<bool> killed{false};
  std::atomic<uint32_t> callsAfterKill{0};
  std::atomic<uint32_t> calls{0};
};

void TrackedCallback(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  auto* tracked = reinterpret_cast<Tracked*>(user);
  // The host sets killed after timeKillEvent has returned, so a call that finds it set came too
  // late.
  if (tracked->killed.load()) tracked->callsAfterKill.fetch_add(1);
  tracked->calls.fetch_add(1);
}

TEST_F(PosixTimerTest, StartKillAndRescheduleUnderLoad) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::atomic<uint32_t> violations{0};
  std::atomic<uint32_t> fired{0};
  static Chain background{1000000};  // keeps the timer thread busy meanwhile; outlives any late callback
  ASSERT_NE(timeSetEvent(1, 1, ChainStep, reinterpret_cast<uintptr_t>(&background), kTimeOneShot), 0u);

  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      std::mt19937 random(static_cast<uint32_t>(t));
      for (int round = 0; round < kRounds; ++round) {
        Tracked events[4];
        for (int i = 0; i < 4; ++i) {
          uint32_t mode = i % 2 ? kTimePeriodic : kTimeOneShot;
          // Events 0 and 2 are one-shots, 1 and 3 periodic, due after 1 to 3 ms. The sleep of up
          // to 2999 microseconds that follows lets a kill meet events before, during or after
          // their callback.
          events[i].id = timeSetEvent(1 + random() % 3, 1, TrackedCallback, reinterpret_cast<uintptr_t>(&events[i]),
                                      mode);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        // Reschedule one: kill it and start it again on the same record.
        timeKillEvent(events[0].id.load());
        events[0].id = timeSetEvent(1, 1, TrackedCallback, reinterpret_cast<uintptr_t>(&events[0]), kTimeOneShot);
        for (Tracked& event : events) {
          // The answer is ignored, as a one-shot that has run is refused. killed must be set after
          // the kill: set before, it would count a call that was still allowed.
          timeKillEvent(event.id.load());
          event.killed.store(true);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 1500));
        for (Tracked& event : events) {
          violations.fetch_add(event.callsAfterKill.load());
          fired.fetch_add(event.calls.load());
        }
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  background.stop.store(true);
  std::this_thread::sleep_for(20ms);
  // The chain sees stop at its next step and schedules nothing more; without this wait TearDown
  // could still find its last event.
  ASSERT_TRUE(WaitFor([] { return posix::TimerActiveEvents() == 0; }));
  EXPECT_EQ(violations.load(), 0u);
  // Without a single call the zero violations above would prove nothing.
  EXPECT_GT(fired.load(), 0u);
}

void SendFromTimer(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  static uint32_t next = 0;
  auto handle = static_cast<MidiOutHandle>(user);
  // The key goes round 0 to 127 in the second byte under a fixed velocity of 0x40: a next of 60
  // sends 0x403C90. Keys without gaps let the test notice a lost or reordered message.
  midiOutShortMsg(handle, 0x90 | (next++ % 128) << 8 | 0x40 << 16);
}

TEST_F(PosixTimerTest, RecordingSinkKeepsWhatTheTimerThreadSent) {
  ASSERT_EQ(midiOutGetNumDevs(), 1u);
  MidiOutCaps caps{};
  ASSERT_EQ(midiOutGetDevCapsA(kMidiMapper, &caps), 0u);
  ASSERT_EQ(midiOutGetDevCapsA(0, &caps), 0u);
  EXPECT_EQ(midiOutGetDevCapsA(1, &caps), kMmSysErrBadDeviceId);

  posix::RecordingClear();
  MidiOutHandle handle = 0;
  ASSERT_EQ(midiOutOpen(&handle, kMidiMapper), 0u);
  EXPECT_EQ(posix::RecordingOpenOutputs(), 1u);
  uint32_t id = timeSetEvent(1, 1, SendFromTimer, handle, kTimePeriodic);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([] { return posix::RecordingCount() >= 50; }));
  // Once the kill returns no callback can send, so the reset that follows must be the last record;
  // at least 50 messages and the reset make the 51 below.
  ASSERT_EQ(timeKillEvent(id), 0u);
  EXPECT_EQ(midiOutReset(handle), 0u);
  EXPECT_EQ(midiOutClose(handle), 0u);
  EXPECT_EQ(midiOutShortMsg(handle, 0x90), kMmSysErrInvalHandle);
  EXPECT_EQ(posix::RecordingOpenOutputs(), 0u);

  std::vector<posix::RecordedEvent> events = posix::RecordingSnapshot();
  ASSERT_GE(events.size(), 51u);
  EXPECT_EQ(events.back().kind, posix::RecordedKind::Reset);
  uint32_t first = (events[0].message >> 8) & 0x7F;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i].kind, posix::RecordedKind::Message);
    // The sender's counter is static and need not start at 0, so the first key is taken from the
    // recording. From a first key of 126 the third message must carry (126 + 2) % 128 = 0.
    EXPECT_EQ((events[i].message >> 8) & 0x7F, (first + i) % 128) << "message " << i;
    EXPECT_EQ(events[i].timeMs, posix::MillisecondsOf(events[i].monotonicNs));
    if (i > 0) {
      EXPECT_GE(events[i].monotonicNs, events[i - 1].monotonicNs);
    }
  }
  EXPECT_EQ(posix::RecordingDropped(), 0u);
  posix::RecordingClear();
  EXPECT_EQ(posix::RecordingCount(), 0u);
}

// What tests and benchmarks of a host read through wqmd_sim.h.
TEST_F(PosixTimerTest, TheRecordingAndTheTimerCountAsTheirTestFacilitiesShowThem) {
  MidiOutHandle handle = 0;
  ASSERT_EQ(midiOutOpen(&handle, kMidiMapper), 0u);
  WqSimRecordingClear();
  for (uint32_t key = 60; key < 63; ++key) EXPECT_EQ(midiOutShortMsg(handle, 0x90 | key << 8 | 0x40 << 16), 0u);
  EXPECT_EQ(midiOutReset(handle), 0u);
  EXPECT_EQ(midiOutClose(handle), 0u);
  ASSERT_EQ(WqSimRecordedCount(), 4u);
  WqSimRecordedMessage recorded[8] = {};
  // Starting at entry 1 skips key 60, so of the four entries three are copied although there is
  // room for eight: keys 61 and 62, then the reset.
  ASSERT_EQ(WqSimRecordedMessages(1, recorded, 8), 3u);
  EXPECT_EQ(recorded[0].message, 0x90u | 61u << 8 | 0x40u << 16);
  EXPECT_EQ(recorded[0].kind, 0u);
  EXPECT_EQ(recorded[2].kind, 1u);  // the reset
  EXPECT_EQ(recorded[0].timeMs, posix::MillisecondsOf(recorded[0].monotonicNs));
  EXPECT_EQ(WqSimRecordedMessages(0, nullptr, 8), 0u);
  EXPECT_EQ(WqSimRecordedDropped(), 0u);
  WqSimRecordingClear();
  EXPECT_EQ(WqSimRecordedCount(), 0u);

  const uint32_t made = WqSimTimerEventsMade();
  const uint32_t id = timeSetEvent(1, 1, [](uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}, 0, kTimeOneShot);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(WqSimTimerEventsMade(), made + 1);
  timeKillEvent(id);
}

TEST_F(PosixTimerTest, OutputsOpenTwiceShareTheDriverUntilTheLastClose) {
  MidiOutHandle a = 0, b = 0;
  ASSERT_EQ(midiOutOpen(&a, kMidiMapper), 0u);
  ASSERT_EQ(midiOutGetNumDevs(), 1u);  // rediscovery keeps the open output working
  ASSERT_EQ(midiOutOpen(&b, 0), 0u);
  EXPECT_NE(a, b);
  posix::RecordingClear();
  EXPECT_EQ(midiOutShortMsg(a, 0x90), 0u);
  EXPECT_EQ(midiOutShortMsg(b, 0x80), 0u);
  EXPECT_EQ(posix::RecordingCount(), 2u);
  uint32_t volume = 0;
  EXPECT_EQ(midiOutSetVolume(kMidiMapper, 0x40004000), 0u);
  EXPECT_EQ(midiOutGetVolume(kMidiMapper, &volume), 0u);
  EXPECT_EQ(volume, 0x40004000u);
  EXPECT_EQ(midiOutClose(a), 0u);
  // b must still send after a is closed, and the count of open outputs falls to zero with b's
  // close.
  EXPECT_EQ(midiOutShortMsg(b, 0x80), 0u);
  EXPECT_EQ(midiOutClose(b), 0u);
  EXPECT_EQ(posix::RecordingOpenOutputs(), 0u);
}

}  // namespace
}  // namespace wqmd::platform
