// The simulated platform: defaults, the virtual clock and its timers, fault
// injection, allocation accounting and the journal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/memory.h"
#include "platform/platform.h"
#include "wqmd_sim.h"

namespace wqmd::platform {
namespace {

// Copies the whole journal: sized by the count, then cut to the number really copied. Reading adds
// no entry of its own.
std::vector<WqSimCall> Journal() {
  std::vector<WqSimCall> calls(WqSimCallCount());
  calls.resize(WqSimCalls(0, calls.data(), static_cast<uint32_t>(calls.size())));
  return calls;
}

// Each test starts on a fresh simulation with the clock at 0. Live allocations carry over from
// earlier tests, so tests compare that count with an earlier value and not with zero.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { WqSimActivate(); }
};

// What the timer callbacks below saw: their id and the virtual time.
struct Fire {
  uint32_t id;
  uint32_t time;
  bool operator==(const Fire&) const = default;
};
// Activation does not clear this list, so a test that reads it empties it first. The callbacks
// append to it before WqSimAdvance returns.
std::vector<Fire> fires;

void RecordFire(uint32_t id, uint32_t, uintptr_t, uintptr_t, uintptr_t) { fires.push_back({id, timeGetTime()}); }

TEST_F(SimTest, DefaultsAfterActivation) {
  EXPECT_EQ(ActiveBackend(), BackendKind::Simulation);
  EXPECT_EQ(WqSimClock(), 0u);
  EXPECT_EQ(timeGetTime(), 0u);
  EXPECT_EQ(midiOutGetNumDevs(), 1u);

  MidiOutCaps caps{};
  EXPECT_EQ(midiOutGetDevCapsA(kMidiMapper, &caps), 0u);
  EXPECT_EQ(caps.support, 0x3u);
  EXPECT_EQ(midiOutGetDevCapsA(0, &caps), 0u);
  EXPECT_EQ(caps.support, 0x3u);
  EXPECT_EQ(midiOutGetDevCapsA(1, &caps), kMmSysErrBadDeviceId);

  TimeCaps timeCaps{};
  EXPECT_EQ(timeGetDevCaps(&timeCaps), 0u);
  EXPECT_EQ(timeCaps.periodMin, 1u);

  uint32_t volume = 0;
  EXPECT_EQ(midiOutGetVolume(kMidiMapper, &volume), 0u);
  EXPECT_EQ(volume, 0xFFFFFFFFu);
  EXPECT_EQ(WqSimVolumeValue(0), 0xFFFFFFFFu);

  char value[16];
  EXPECT_EQ(GetProfileStringA("VORSKv10", "MaxBacklog", "dflt", value, sizeof value), 4u);
  EXPECT_STREQ(value, "dflt");

  EXPECT_EQ(WqSimOpenOutputs(), 0u);
  EXPECT_EQ(WqSimActiveTimers(), 0u);
  EXPECT_EQ(WqSimPeriodBalance(), 0);
}

TEST_F(SimTest, ActivationResetsEverythingButLiveAllocations) {
  MidiOutHandle handle = 0;
  ASSERT_EQ(midiOutOpen(&handle, kMidiMapper), 0u);
  ASSERT_NE(timeSetEvent(5, 5, RecordFire, 0, kTimePeriodic), 0u);
  ASSERT_EQ(timeBeginPeriod(5), 0u);
  WqSimSetClock(1234);
  WqSimSetDevices(0, 0, nullptr);
  // Five pending failures of midiOutOpen; the successful open after the second activation shows
  // that they are gone.
  WqSimFail(WQSIM_MIDI_OPEN, 5, 6);
  void* block = SystemAlloc(100);
  ASSERT_NE(block, nullptr);
  uint32_t live = WqSimLiveAllocations();

  WqSimActivate();
  EXPECT_EQ(WqSimClock(), 0u);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
  EXPECT_EQ(WqSimActiveTimers(), 0u);
  EXPECT_EQ(WqSimPeriodBalance(), 0);
  EXPECT_EQ(WqSimCallCount(), 0u);
  EXPECT_EQ(midiOutGetNumDevs(), 1u);
  EXPECT_EQ(midiOutOpen(&handle, kMidiMapper), 0u);
  EXPECT_EQ(WqSimLiveAllocations(), live);
  SystemFree(block);
  EXPECT_EQ(WqSimLiveAllocations(), live - 1);
}

TEST_F(SimTest, JournalRecordsEveryCallWithTimeArgumentsAndResult) {
  WqSimSetClock(100);
  uint32_t timerId = timeSetEvent(10, 5, RecordFire, 0, kTimeOneShot);
  MidiOutHandle handle = 0;
  midiOutOpen(&handle, kMidiMapper);
  // Moves the clock from 100 to 110, where the one-shot is due; the fire is journaled and the
  // entries after it carry 110.
  WqSimAdvance(10);
  midiOutShortMsg(handle, 0x7F3C90);
  uint32_t volume = 0;
  midiOutSetVolume(0, 0x80004000);
  midiOutGetVolume(0, &volume);
  MidiOutCaps caps{};
  midiOutGetDevCapsA(kMidiMapper, &caps);
  TimeCaps timeCaps{};
  timeGetDevCaps(&timeCaps);
  timeBeginPeriod(5);
  timeEndPeriod(5);
  timeKillEvent(timerId);
  midiOutReset(handle);
  midiOutClose(handle);
  midiOutGetNumDevs();
  SystemFree(SystemAlloc(10));
  char buffer[8];
  GetProfileStringA("s", "k", "abc", buffer, sizeof buffer);

  // Each row is time, operation, three arguments and result. The new handle and the volume read go
  // into an argument, so the result of those calls stays the status. RecordFire reads timeGetTime
  // during its fire, yet no row stands for it: reading the clock is not journaled.
  const std::vector<WqSimCall> expected = {
      {100, WQSIM_TIME_SETEVENT, 10, 5, 0, timerId},
      {100, WQSIM_MIDI_OPEN, kMidiMapper, handle, 0, 0},
      {110, WQSIM_TIMER_FIRE, timerId, 0, 0, 0},
      {110, WQSIM_MIDI_SHORTMSG, handle, 0x7F3C90, 0, 0},
      {110, WQSIM_MIDI_SETVOLUME, 0, 0x80004000, 0, 0},
      {110, WQSIM_MIDI_GETVOLUME, 0, 0x80004000, 0, 0},
      {110, WQSIM_MIDI_GETDEVCAPS, kMidiMapper, 0x3, 0, 0},
      {110, WQSIM_TIME_GETDEVCAPS, 1, 0, 0, 0},
      {110, WQSIM_TIME_BEGINPERIOD, 5, 0, 0, 0},
      {110, WQSIM_TIME_ENDPERIOD, 5, 0, 0, 0},
      {110, WQSIM_TIME_KILLEVENT, timerId, 0, 0, kMmSysErrInvalParam},  // the one-shot already ran
      {110, WQSIM_MIDI_RESET, handle, 0, 0, 0},
      {110, WQSIM_MIDI_CLOSE, handle, 0, 0, 0},
      {110, WQSIM_MIDI_GETNUMDEVS, 0, 0, 0, 1},
      {110, WQSIM_SYSTEM_ALLOC, 32, 0, 0, 1},  // SystemAlloc raised 10 to 32
      {110, WQSIM_SYSTEM_FREE, 0, 0, 0, 0},
      {110, WQSIM_PROFILE_READ, 0, 0, 0, 3},
  };
  std::vector<WqSimCall> journal = Journal();
  // A journal of another length stops here, before the loop could index past its end.
  ASSERT_EQ(journal.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(std::memcmp(&journal[i], &expected[i], sizeof(WqSimCall)), 0)
        << "op " << journal[i].op << " time " << journal[i].time << " args " << journal[i].arg0 << ","
        << journal[i].arg1 << "," << journal[i].arg2 << " result " << journal[i].result;
  }

  // Reading from an offset, and clearing.
  WqSimCall tail[4];
  // Reading starts at entry 15 of 17, so two entries come back though there is room for four, and
  // tail[1] is the last row, the profile read.
  EXPECT_EQ(WqSimCalls(static_cast<uint32_t>(expected.size()) - 2, tail, 4), 2u);
  EXPECT_EQ(tail[1].op, static_cast<uint32_t>(WQSIM_PROFILE_READ));
  EXPECT_EQ(WqSimCalls(0, nullptr, 4), 0u);
  WqSimClearCalls();
  EXPECT_EQ(WqSimCallCount(), 0u);
}

TEST_F(SimTest, TimersFireByDueTimeThenCreationOrder) {
  fires.clear();
  uint32_t a = timeSetEvent(5, 1, RecordFire, 0, kTimeOneShot);
  uint32_t b = timeSetEvent(5, 1, RecordFire, 0, kTimePeriodic);
  uint32_t c = timeSetEvent(3, 1, RecordFire, 0, kTimeOneShot);
  uint32_t d = timeSetEvent(4, 1, RecordFire, 0, kTimePeriodic);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(WqSimActiveTimers(), 4u);

  WqSimAdvance(10);
  // c and d are due first, at 3 and 4. a and b share 5 and run in the order they were made. The
  // periodic d comes again at 8 and b at 10, the very end of the advance, which still counts; d's
  // 12 lies beyond it.
  const std::vector<Fire> expected = {{c, 3}, {d, 4}, {a, 5}, {b, 5}, {d, 8}, {b, 10}};
  EXPECT_EQ(fires, expected);
  EXPECT_EQ(WqSimActiveTimers(), 2u);  // the periodic ones
  EXPECT_EQ(timeKillEvent(b), 0u);
  EXPECT_EQ(timeKillEvent(b), kMmSysErrInvalParam);
  EXPECT_EQ(timeKillEvent(d), 0u);
  WqSimAdvance(20);
  EXPECT_EQ(fires.size(), expected.size());
}

TEST_F(SimTest, PeriodicEventIsDueAgainDelayAfterItsPreviousDueTime) {
  fires.clear();
  // From 0xFFFFFFF0 steps of 7 fall at 0xFFFFFFF7 and 0xFFFFFFFE, then past the wrap at 5 and 12;
  // the 30 ms end at 14. A plain comparison of the times would take 5 as earlier than 0xFFFFFFFE.
  WqSimSetClock(0xFFFFFFF0u);  // the schedule survives the wrap of the clock
  uint32_t id = timeSetEvent(7, 7, RecordFire, 0, kTimePeriodic);
  WqSimAdvance(30);
  const std::vector<Fire> expected = {{id, 0xFFFFFFF7u}, {id, 0xFFFFFFFEu}, {id, 5}, {id, 12}};
  EXPECT_EQ(fires, expected);

  // Setting the clock keeps what the event still has to wait (due at 19, 5
  // ms after the clock's 14).
  WqSimSetClock(1000);
  // These 4 ms reach 1004, one short of 1000 + 5; the next one fires the event.
  WqSimAdvance(4);
  EXPECT_EQ(fires.size(), 4u);
  WqSimAdvance(1);
  EXPECT_EQ(fires.back(), (Fire{id, 1005}));
}

// A chain of one-shots, each scheduled by the callback of the one before, as
// a self-rescheduling device timer does.
struct Chain {
  uint32_t left;
  uint32_t delay;
  uint32_t activeSeenInside;
  uint32_t killOwnResult;
};

void ChainStep(uint32_t id, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  auto* chain = reinterpret_cast<Chain*>(user);
  fires.push_back({id, timeGetTime()});
  // Read before the successor is scheduled, so 0 means that the running one-shot itself has
  // already been removed. Each step overwrites it, and the test sees the last step's value.
  chain->activeSeenInside = WqSimActiveTimers();
  chain->killOwnResult = timeKillEvent(id);
  // left counts this step too: from 4 the chain fires four times, and the step that brings it to 0
  // schedules nothing.
  if (--chain->left > 0) timeSetEvent(chain->delay, 1, ChainStep, user, kTimeOneShot);
}

TEST_F(SimTest, OneShotIsGoneBeforeItsCallbackSoTheCallbackCanRescheduleIt) {
  fires.clear();
  Chain chain{4, 1, 99, 99};
  // The first is due at 2 and each later one a delay of 1 after it: 2, 3, 4, 5. One advance has to
  // pick up events made while it runs.
  timeSetEvent(2, 1, ChainStep, reinterpret_cast<uintptr_t>(&chain), kTimeOneShot);
  WqSimAdvance(10);
  ASSERT_EQ(fires.size(), 4u);
  // A delay of 1 from inside a callback is due at the next step, not this one.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(fires[i].time, 2 + i);
  EXPECT_EQ(chain.activeSeenInside, 0u);
  EXPECT_EQ(chain.killOwnResult, kMmSysErrInvalParam);
  EXPECT_EQ(WqSimActiveTimers(), 0u);
}

void KillSelf(uint32_t id, uint32_t, uintptr_t, uintptr_t, uintptr_t) {
  fires.push_back({id, timeGetTime()});
  // A periodic event still exists during its callback, so this kill takes effect; without it the
  // advance of 20 would bring fires at 5, 10, 15 and 20.
  timeKillEvent(id);
}

TEST_F(SimTest, PeriodicEventCanKillItselfFromItsCallback) {
  fires.clear();
  uint32_t id = timeSetEvent(5, 5, KillSelf, 0, kTimePeriodic);
  WqSimAdvance(20);
  EXPECT_EQ(fires, (std::vector<Fire>{{id, 5}}));
  EXPECT_EQ(WqSimActiveTimers(), 0u);
}

TEST_F(SimTest, TimerArgumentsOutsideTheCapabilitiesAreRefused) {
  WqSimSetTimerMinPeriod(10);
  TimeCaps caps{};
  EXPECT_EQ(timeGetDevCaps(&caps), 0u);
  EXPECT_EQ(caps.periodMin, 10u);
  EXPECT_EQ(timeGetDevCaps(nullptr), kTimerErrNoCanDo);
  EXPECT_EQ(timeBeginPeriod(5), kTimerErrNoCanDo);
  EXPECT_EQ(timeBeginPeriod(10), 0u);
  EXPECT_EQ(timeBeginPeriod(20), 0u);
  EXPECT_EQ(timeEndPeriod(20), 0u);
  // Two accepted begins less one end; the begin of 5, below the minimum of 10, was refused and
  // does not count.
  EXPECT_EQ(WqSimPeriodBalance(), 1);
  EXPECT_EQ(timeSetEvent(5, 5, RecordFire, 0, kTimeOneShot), 0u);
  EXPECT_EQ(timeSetEvent(10, 10, nullptr, 0, kTimeOneShot), 0u);
  EXPECT_EQ(WqSimActiveTimers(), 0u);
}

TEST_F(SimTest, InjectedFailureAnswersTheStatusForTheGivenNumberOfCalls) {
  MidiOutHandle open = 0;
  ASSERT_EQ(midiOutOpen(&open, kMidiMapper), 0u);
  // op is where the failure is injected. call wraps one use of it and reduces the outcome to a
  // number that is the same on each good use, so that it can be compared before and after.
  struct Case {
    uint32_t op;
    std::function<uint32_t()> call;
    uint32_t failed;  // the answer while the failure lasts
  };
  uint32_t scratch = 0;
  MidiOutCaps caps{};
  TimeCaps timeCaps{};
  char buffer[8];
  const Case cases[] = {
      {WQSIM_MIDI_GETNUMDEVS, [] { return midiOutGetNumDevs(); }, 42},
      {WQSIM_MIDI_GETDEVCAPS, [&] { return midiOutGetDevCapsA(0, &caps); }, 42},
      {WQSIM_MIDI_OPEN, [&] {
         MidiOutHandle h = 0;
         uint32_t status = midiOutOpen(&h, 0);
         if (status == 0) midiOutClose(h);
         return status;
       }, 42},
      {WQSIM_MIDI_SHORTMSG, [&] { return midiOutShortMsg(open, 0x90); }, 42},
      {WQSIM_MIDI_RESET, [&] { return midiOutReset(open); }, 42},
      {WQSIM_MIDI_GETVOLUME, [&] { return midiOutGetVolume(0, &scratch); }, 42},
      {WQSIM_MIDI_SETVOLUME, [] { return midiOutSetVolume(0, 1); }, 42},
      {WQSIM_TIME_GETDEVCAPS, [&] { return timeGetDevCaps(&timeCaps); }, 42},
      {WQSIM_TIME_BEGINPERIOD, [] { return timeBeginPeriod(5); }, 42},
      {WQSIM_TIME_ENDPERIOD, [] { return timeEndPeriod(5); }, 42},
      {WQSIM_TIME_SETEVENT, [] {
         uint32_t id = timeSetEvent(5, 5, RecordFire, 0, kTimeOneShot);
         timeKillEvent(id);
         // Ids may differ from call to call, so the id is reduced to 0 for success and 42 for a
         // refusal, which can be compared with good.
         return id == 0 ? 42u : 0u;
       }, 42},
      {WQSIM_TIME_KILLEVENT, [] { return timeKillEvent(timeSetEvent(5, 5, RecordFire, 0, kTimeOneShot)); }, 42},
      {WQSIM_SYSTEM_ALLOC, [] {
         void* block = SystemAlloc(64);
         SystemFree(block);
         return block == nullptr ? 42u : 0u;
       }, 42},
      {WQSIM_PROFILE_READ, [&] { return GetProfileStringA("s", "k", "", buffer, sizeof buffer); }, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("op " + std::to_string(c.op));
    // The normal answer is taken first; then the injected failure must last for exactly two calls
    // and the third must be good again.
    uint32_t good = c.call();
    WqSimFail(c.op, 2, 42);
    EXPECT_EQ(c.call(), c.failed);
    EXPECT_EQ(c.call(), c.failed);
    EXPECT_EQ(c.call(), good);
    // A new setting replaces the old one; count 0 clears it.
    WqSimFail(c.op, 5, 42);
    WqSimFail(c.op, 0, 42);
    EXPECT_EQ(c.call(), good);
  }
  for (uint32_t i = 0; i < 20; ++i) timeKillEvent(i);  // the events the failed kills left behind

  // A failed message is still journaled with its content.
  WqSimClearCalls();
  WqSimFail(WQSIM_MIDI_SHORTMSG, 1, 7);
  EXPECT_EQ(midiOutShortMsg(open, 0x407F90), 7u);
  std::vector<WqSimCall> journal = Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].arg1, 0x407F90u);
  EXPECT_EQ(journal[0].result, 7u);

  // A failed profile read still leaves a terminated string.
  std::strcpy(buffer, "junk");
  // The buffer holds junk beforehand, so the empty string read below must have been written by the
  // failing call.
  WqSimFail(WQSIM_PROFILE_READ, 1, 0);
  EXPECT_EQ(GetProfileStringA("s", "k", "default", buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");
}

TEST_F(SimTest, MissedTimerFireSkipsTheCallbackButKeepsTheSchedule) {
  fires.clear();
  uint32_t id = timeSetEvent(5, 5, RecordFire, 0, kTimePeriodic);
  // The fire due at 5 is swallowed, and the event is due at 10 all the same, neither put off nor
  // dropped.
  WqSimFail(WQSIM_TIMER_FIRE, 1, 0);
  WqSimAdvance(10);
  EXPECT_EQ(fires, (std::vector<Fire>{{id, 10}}));
}

TEST_F(SimTest, AllocationFailuresBySkipCountAndSize) {
  uint32_t before = WqSimLiveAllocations();
  // Frees what it gets, so attempts leave the live count as it was, and tells whether there was a
  // block. A null block goes to SystemFree as well.
  auto attempt = [](uint32_t size) {
    void* block = SystemAlloc(size);
    SystemFree(block);
    return block != nullptr;
  };
  // The first number is how many allocations pass, the second how many then fail: two good, two
  // refused, and the fifth is good again.
  WqSimFailAlloc(2, 2);
  EXPECT_TRUE(attempt(100));
  EXPECT_TRUE(attempt(100));
  EXPECT_FALSE(attempt(100));
  EXPECT_FALSE(attempt(100));
  EXPECT_TRUE(attempt(100));

  // The size that matches is the raised one that the system is asked for.
  WqSimFailAllocSize(32, 1);
  EXPECT_TRUE(attempt(640));
  // A request of 5 is raised to 32 and matches; the 640 before it did not and left the single
  // failure unused.
  EXPECT_FALSE(attempt(5));
  EXPECT_TRUE(attempt(5));
  WqSimFailAllocSize(640, 2);
  EXPECT_FALSE(attempt(640));
  EXPECT_TRUE(attempt(641));
  EXPECT_FALSE(attempt(640));
  EXPECT_TRUE(attempt(640));
  EXPECT_EQ(WqSimLiveAllocations(), before);

  void* kept = SystemAlloc(1);
  EXPECT_EQ(WqSimLiveAllocations(), before + 1);
  SystemFree(kept);
  EXPECT_EQ(WqSimLiveAllocations(), before);
}

TEST_F(SimTest, ScriptedDevicesCapabilitiesAndHandles) {
  const uint32_t support[] = {0x1, 0x3, 0x0};
  WqSimSetDevices(3, 0x2, support);
  EXPECT_EQ(midiOutGetNumDevs(), 3u);
  MidiOutCaps caps{};
  for (uint32_t id = 0; id < 3; ++id) {
    ASSERT_EQ(midiOutGetDevCapsA(id, &caps), 0u);
    EXPECT_EQ(caps.support, support[id]);
    EXPECT_EQ(caps.name[sizeof caps.name - 1], '\0');
  }
  ASSERT_EQ(midiOutGetDevCapsA(kMidiMapper, &caps), 0u);
  EXPECT_EQ(caps.support, 0x2u);
  EXPECT_EQ(midiOutGetDevCapsA(3, &caps), kMmSysErrBadDeviceId);
  EXPECT_EQ(midiOutGetDevCapsA(0, nullptr), kMmSysErrInvalParam);

  // This failure has no count: it holds for its device over repeated calls until it is set to 0.
  WqSimSetCapsFailure(1, 1);
  WqSimSetCapsFailure(kMidiMapper, 1);
  EXPECT_EQ(midiOutGetDevCapsA(1, &caps), kMmSysErrNoDriver);
  EXPECT_EQ(midiOutGetDevCapsA(1, &caps), kMmSysErrNoDriver);
  EXPECT_EQ(midiOutGetDevCapsA(kMidiMapper, &caps), kMmSysErrNoDriver);
  WqSimSetCapsFailure(1, 0);
  EXPECT_EQ(midiOutGetDevCapsA(1, &caps), 0u);

  // Handles are non-zero and distinct while open; a closed one is refused.
  MidiOutHandle first = 0, second = 0;
  ASSERT_EQ(midiOutOpen(&first, kMidiMapper), 0u);
  ASSERT_EQ(midiOutOpen(&second, 2), 0u);
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(WqSimOpenOutputs(), 2u);
  EXPECT_EQ(midiOutClose(first), 0u);
  EXPECT_EQ(midiOutShortMsg(first, 0x90), kMmSysErrInvalHandle);
  EXPECT_EQ(midiOutClose(first), kMmSysErrInvalHandle);
  EXPECT_EQ(WqSimOpenOutputs(), 1u);
  EXPECT_EQ(midiOutClose(second), 0u);

  // The start value of 77 shows that a refused open writes 0 into the handle.
  MidiOutHandle none = 77;
  EXPECT_EQ(midiOutOpen(&none, 3), kMmSysErrBadDeviceId);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(midiOutOpen(nullptr, 0), kMmSysErrInvalParam);
  WqSimSetDevices(0, 0x3, nullptr);
  EXPECT_EQ(midiOutGetNumDevs(), 0u);
  // With no device left the mapper cannot be opened either, even though it was given capabilities.
  EXPECT_EQ(midiOutOpen(&none, kMidiMapper), kMmSysErrBadDeviceId);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
}

TEST_F(SimTest, VolumeValuesBelongToDeviceIds) {
  WqSimSetDevices(2, 0x3, nullptr);
  WqSimSetVolumeValue(1, 0x12345678);
  uint32_t value = 0;
  EXPECT_EQ(midiOutGetVolume(1, &value), 0u);
  EXPECT_EQ(value, 0x12345678u);
  EXPECT_EQ(midiOutSetVolume(kMidiMapper, 0x8000FFFF), 0u);
  EXPECT_EQ(WqSimVolumeValue(kMidiMapper), 0x8000FFFFu);
  // Setting the mapper's volume leaves device 0 at its default: the two keep separate values.
  EXPECT_EQ(WqSimVolumeValue(0), 0xFFFFFFFFu);
  EXPECT_EQ(midiOutGetVolume(2, &value), kMmSysErrBadDeviceId);
  EXPECT_EQ(midiOutGetVolume(0, nullptr), kMmSysErrInvalParam);
}

TEST_F(SimTest, ProfileStringsAreTruncatedAndAlwaysTerminated) {
  WqSimSetProfileString("VORSKv10", "MaxBacklog", "8000");
  char buffer[4];
  // Four bytes hold three characters and the terminator, so 8000 comes back as 800 with length 3.
  // Section and key are found whatever their case.
  EXPECT_EQ(GetProfileStringA("vorskv10", "MAXBACKLOG", "0", buffer, sizeof buffer), 3u);
  EXPECT_STREQ(buffer, "800");
  EXPECT_EQ(GetProfileStringA("VORSKv10", "Other", "0123456", buffer, sizeof buffer), 3u);
  EXPECT_STREQ(buffer, "012");
  EXPECT_EQ(GetProfileStringA("VORSKv10", "Other", nullptr, buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");
  buffer[0] = 'x';
  // A size of 0 leaves no room even for a terminator, so the buffer is not touched.
  EXPECT_EQ(GetProfileStringA("VORSKv10", "MaxBacklog", "0", buffer, 0), 0u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(GetProfileStringA("VORSKv10", "MaxBacklog", "0", nullptr, 8), 0u);

  // A null value removes the entry, so the default is answered again.
  WqSimSetProfileString("VORSKv10", "MaxBacklog", nullptr);
  EXPECT_EQ(GetProfileStringA("VORSKv10", "MaxBacklog", "0", buffer, sizeof buffer), 1u);
  EXPECT_STREQ(buffer, "0");
}

}  // namespace
}  // namespace wqmd::platform
