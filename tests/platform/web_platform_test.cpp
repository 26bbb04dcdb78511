// The web back end's timer pump and MIDI output, built natively: neither
// needs the browser, only a clock value and a sink for the messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/web/timer.h"
#include "platform/web/web_output.h"

namespace wqmd::platform::web {
namespace {

struct Fired {
  uint32_t id;
  uintptr_t user;
};
std::vector<Fired> fired;

// The page's clock, as the tests set it.
uint64_t clockMs = 0;
uint64_t TestClock() { return clockMs; }
PumpedTimers timers{&TestClock};

void PumpAt(uint64_t nowMs) {
  clockMs = nowMs;
  timers.Pump();
}

uint32_t SetAt(uint32_t delay, TimerCallback callback, uintptr_t user, uint32_t mode, uint64_t nowMs) {
  clockMs = nowMs;
  return timers.SetEvent(delay, 1, callback, user, mode);
}

void Record(uint32_t id, uint32_t, uintptr_t user, uintptr_t, uintptr_t) { fired.push_back({id, user}); }

class TimerPumpTest : public ::testing::Test {
 protected:
  void SetUp() override { fired.clear(); }
  void TearDown() override {
    for (uint32_t id : ids) timers.KillEvent(id);
    EXPECT_EQ(timers.ActiveEvents(), 0u);
  }
  uint32_t Set(uint32_t delay, uintptr_t user, uint32_t mode, uint64_t now) {
    const uint32_t id = SetAt(delay, &Record, user, mode, now);
    if (id != 0 && mode == kTimePeriodic) ids.push_back(id);
    return id;
  }
  std::vector<uint32_t> ids;
};

TEST_F(TimerPumpTest, RunsDueEventsByDueTimeThenCreationAndSkipsMissedPeriods) {
  Set(10, 1, kTimePeriodic, 0);   // due 10, 20, 30, ...
  Set(5, 2, kTimeOneShot, 5);     // due 10, created later
  Set(3, 3, kTimeOneShot, 0);     // due 3
  PumpAt(9);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].user, 3u);
  PumpAt(10);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[1].user, 1u);
  EXPECT_EQ(fired[2].user, 2u);
  // A stall of a second runs the periodic event once, not a hundred times,
  // and its schedule stays on the 10 ms grid.
  PumpAt(1005);
  EXPECT_EQ(fired.size(), 4u);
  PumpAt(1009);
  EXPECT_EQ(fired.size(), 4u);
  PumpAt(1010);
  EXPECT_EQ(fired.size(), 5u);
  EXPECT_EQ(timers.Time(), 1010u);
}

uint32_t rescheduled = 0;
void Reschedule(uint32_t, uint32_t, uintptr_t now, uintptr_t, uintptr_t) {
  fired.push_back({0, now});
  if (fired.size() < 3) rescheduled = SetAt(1, &Reschedule, now + 1, kTimeOneShot, now);
}

uint32_t selfId = 0;
void KillSelf(uint32_t id, uint32_t, uintptr_t, uintptr_t, uintptr_t) {
  fired.push_back({id, 0});
  EXPECT_EQ(timers.KillEvent(selfId), kMmSysErrNoError);
}

TEST_F(TimerPumpTest, CallbacksMayScheduleAndKill) {
  // A one-shot is gone before its callback runs, so it may schedule the
  // next; that one is due a millisecond later, not in the same pump.
  ASSERT_NE(SetAt(1, &Reschedule, 1, kTimeOneShot, 0), 0u);
  PumpAt(1);
  EXPECT_EQ(fired.size(), 1u);
  PumpAt(3);
  EXPECT_EQ(fired.size(), 3u);
  EXPECT_EQ(timers.ActiveEvents(), 0u);

  fired.clear();
  selfId = SetAt(2, &KillSelf, 0, kTimePeriodic, 0);
  PumpAt(100);
  EXPECT_EQ(fired.size(), 1u);
  EXPECT_EQ(timers.ActiveEvents(), 0u);
  EXPECT_EQ(timers.KillEvent(selfId), kMmSysErrInvalParam);
}

TEST_F(TimerPumpTest, RefusesWhatNoTimerCanDo) {
  EXPECT_EQ(SetAt(0, &Record, 0, kTimeOneShot, 0), 0u);
  EXPECT_EQ(SetAt(10, nullptr, 0, kTimeOneShot, 0), 0u);
  EXPECT_EQ(SetAt(1000001, &Record, 0, kTimeOneShot, 0), 0u);
  EXPECT_EQ(timers.DevCaps(nullptr), kTimerErrNoCanDo);
  EXPECT_EQ(timers.BeginPeriod(0), kTimerErrNoCanDo);
}

std::vector<uint32_t> sent;
std::vector<int> lengths;
std::vector<uint32_t> volumes;
void Send(uint32_t message, int length) {
  sent.push_back(message);
  lengths.push_back(length);
}
void Volume(uint32_t value) { volumes.push_back(value); }

uint32_t Note(uint32_t status, uint32_t key, uint32_t velocity) { return status | (key << 8) | (velocity << 16); }

class WebOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    lengths.clear();
    volumes.clear();
    ASSERT_EQ(output.Open(&handle, kMidiMapper), kMmSysErrNoError);
  }
  WebOutput output{OutputSink{&Send, &Volume}};
  MidiOutHandle handle = 0;
};

// Each message comes with the bytes a port takes of it, 0 for an undefined
// status, which the page's own hook still sees.
TEST_F(WebOutputTest, PassesShortMessagesButNoSysExStartOrDataByte) {
  const uint32_t passed[] = {Note(0x90, 60, 100), 0x0740B3, 0x05C2, 0x4000E0, 0xF8, 0x0102F2, 0x01F3, 0xF5};
  for (uint32_t message : passed) EXPECT_EQ(output.ShortMsg(handle, message), kMmSysErrNoError);
  EXPECT_EQ(output.ShortMsg(handle, 0x7F7FF0), kMmSysErrNoError);
  EXPECT_EQ(output.ShortMsg(handle, 0x40), kMmSysErrNoError);
  EXPECT_EQ(sent, std::vector<uint32_t>(std::begin(passed), std::end(passed)));
  EXPECT_EQ(lengths, (std::vector<int>{3, 3, 2, 3, 1, 3, 2, 0}));
}

TEST_F(WebOutputTest, ResetAndLastCloseSilenceEverySoundingNote) {
  output.ShortMsg(handle, Note(0x90, 60, 100));
  output.ShortMsg(handle, Note(0x93, 64, 90));
  output.ShortMsg(handle, Note(0x90, 67, 80));
  output.ShortMsg(handle, Note(0x90, 67, 0));  // velocity 0 ends the note
  output.ShortMsg(handle, Note(0x90, 72, 80));
  output.ShortMsg(handle, Note(0x80, 72, 0));
  sent.clear();
  lengths.clear();
  ASSERT_EQ(output.Reset(handle), kMmSysErrNoError);
  ASSERT_EQ(sent.size(), 2u + 32u);
  EXPECT_EQ(lengths, std::vector<int>(sent.size(), 3));
  EXPECT_EQ(sent[0], Note(0x80, 60, 0));
  EXPECT_EQ(sent[1], Note(0x83, 64, 0));
  for (uint32_t channel = 0; channel < 16; ++channel) {
    EXPECT_EQ(sent[2 + 2 * channel], 0xB0 | channel | (64u << 8));
    EXPECT_EQ(sent[3 + 2 * channel], 0xB0 | channel | (123u << 8));
  }

  // A second handle on the output keeps it sounding; the last close ends
  // what still sounds.
  MidiOutHandle second = 0;
  ASSERT_EQ(output.Open(&second, 0), kMmSysErrNoError);
  output.ShortMsg(handle, Note(0x91, 50, 70));
  sent.clear();
  EXPECT_EQ(output.Close(handle), kMmSysErrNoError);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(output.Close(second), kMmSysErrNoError);
  EXPECT_EQ(sent, std::vector<uint32_t>{Note(0x81, 50, 0)});
}

TEST_F(WebOutputTest, ClosedHandleStaysInvalidWhenItsSlotIsReused) {
  ASSERT_EQ(output.Close(handle), kMmSysErrNoError);
  MidiOutHandle again = 0;
  ASSERT_EQ(output.Open(&again, kMidiMapper), kMmSysErrNoError);
  EXPECT_NE(again, handle);
  EXPECT_EQ(output.ShortMsg(handle, Note(0x90, 60, 100)), kMmSysErrInvalHandle);
  EXPECT_EQ(output.Reset(handle), kMmSysErrInvalHandle);
  EXPECT_EQ(output.Close(handle), kMmSysErrInvalHandle);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(output.Open(nullptr, 0), kMmSysErrInvalParam);
  MidiOutHandle refused = 7;
  EXPECT_EQ(output.Open(&refused, 1), kMmSysErrBadDeviceId);
  EXPECT_EQ(refused, 0u);
}

TEST_F(WebOutputTest, VolumeGoesToThePage) {
  uint32_t value = 0;
  EXPECT_EQ(output.GetVolume(kMidiMapper, &value), kMmSysErrNoError);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(output.SetVolume(handle, 0x80004000u), kMmSysErrNoError);
  EXPECT_EQ(volumes, std::vector<uint32_t>{0x80004000u});
  EXPECT_EQ(output.GetVolume(0, &value), kMmSysErrNoError);
  EXPECT_EQ(value, 0x80004000u);
  EXPECT_EQ(output.GetVolume(0, nullptr), kMmSysErrInvalParam);
  EXPECT_EQ(output.SetVolume(5, 0), kMmSysErrBadDeviceId);
}

// The page's output is found once: counting the devices again keeps the
// output the handle holds, its volume and what it sounds.
TEST_F(WebOutputTest, CountingTheDevicesKeepsTheOneOutput) {
  output.SetVolume(0, 0x20002000u);
  output.ShortMsg(handle, Note(0x90, 60, 100));
  EXPECT_EQ(output.NumDevs(), 1u);
  uint32_t value = 0;
  EXPECT_EQ(output.GetVolume(kMidiMapper, &value), kMmSysErrNoError);
  EXPECT_EQ(value, 0x20002000u);
  sent.clear();
  EXPECT_EQ(output.Close(handle), kMmSysErrNoError);
  EXPECT_EQ(sent, std::vector<uint32_t>{Note(0x80, 60, 0)});
}

}  // namespace
}  // namespace wqmd::platform::web
