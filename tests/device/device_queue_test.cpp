// The device queue: packing input into the ring, the one-shot timer's
// schedule read from the journal, underruns, stopping and several handles.
#include <string>

#include "device_fixture.h"

namespace wqmd::test {
namespace {

// One input and how it must be spread over the ring. counts needs an entry for each buffer, empty
// ones included, because the test indexes it by buffer. An eventsPerBuffer of 0 takes the default
// of 2000.
struct PackCase {
  std::string name;
  uint32_t buffers;
  uint32_t eventsPerBuffer;
  std::vector<uint32_t> delays;
  uint32_t limitMs;
  std::vector<uint32_t> counts;  // per buffer, in ring order
  uint32_t taken;
};

class DevicePackTest : public DeviceTest, public ::testing::WithParamInterface<PackCase> {};

TEST_P(DevicePackTest, FillsBuffersUpToCapacityOrTimeLimit) {
  const PackCase& c = GetParam();
  WqMDDeviceHandle handle = Open(c.buffers, c.eventsPerBuffer);
  std::vector<WqMDMidiEvent> events = Events(c.delays);
  // Clears the field on every third event so that the comparison below would notice a copy that
  // sets or drops it.
  for (size_t i = 0; i < events.size(); i += 3) events[i].counts = 0;  // copied as they are
  EXPECT_EQ(Input(handle, events, c.limitMs), c.taken);
  const DeviceHandle& device = Internals(handle);
  // Runs through the input across buffer borders, so the events must lie in the ring in their
  // original order with none lost or doubled. At the end it must equal the number the call said it
  // took.
  size_t next = 0;
  for (uint32_t b = 0; b < device.ring.size; ++b) {
    EXPECT_EQ(device.ring.buffers[b].count, c.counts[b]) << "buffer " << b;
    EXPECT_EQ(device.ring.buffers[b].full.load(), c.counts[b] != 0 ? 1u : 0u) << "buffer " << b;
    for (uint32_t e = 0; e < device.ring.buffers[b].count && next < events.size(); ++e, ++next) {
      const WqMDMidiEvent& stored = device.ring.buffers[b].events[e];
      ASSERT_EQ(stored.delay, events[next].delay);
      ASSERT_EQ(stored.counts, events[next].counts);
      ASSERT_EQ(stored.message, events[next].message);
    }
  }
  EXPECT_EQ(next, c.taken);
}

// The event that takes the sum over the limit still goes into the buffer and then closes it. With
// 100 ms each and limit 250 the sums are 100, 200 and 300, so three fit; a sum equal to the limit
// does not close. The next buffer counts from zero again: with limit 0, the delays 0, 0, 1 fill
// one buffer and 0, 2 the next. In the last case a wrapped sum would be 0 and let the third event
// join the first two.
INSTANTIATE_TEST_SUITE_P(
    Cases, DevicePackTest,
    ::testing::Values(
        PackCase{"TenEventsOfHundredWithLimit250", 4, 0, std::vector<uint32_t>(10, 100), 250, {3, 3, 3, 1}, 10},
        PackCase{"FiveThousandZeroDelays", 4, 2000, std::vector<uint32_t>(5000, 0), 1000, {2000, 2000, 1000, 0}, 5000},
        PackCase{"RingFullLeavesTheRest", 2, 2, std::vector<uint32_t>(7, 0), 1000, {2, 2}, 4},
        PackCase{"ZeroLimitCutsAfterTheFirstDelay", 4, 0, {0, 0, 1, 0, 2}, 0, {3, 2, 0, 0}, 5},
        // The sum crosses 2^32: it must count as over the limit, not wrap below it.
        PackCase{"SumDoesNotWrap", 4, 0, {0x80000000u, 0x80000000u, 5}, 0xFFFFFFFFu, {2, 1, 0, 0}, 3}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceTest, FullRingTakesNothingUntilABufferHasPlayed) {
  WqMDDeviceHandle handle = Open();
  const std::vector<WqMDMidiEvent> events = Events(std::vector<uint32_t>(5000, 0));
  EXPECT_EQ(Input(handle, events, 1000), 5000u);
  // The first call used three buffers, with 2000, 2000 and 1000 events. The half-filled third is
  // not topped up, so only the fourth is free and 2000 is all that fits.
  EXPECT_EQ(Input(handle, events, 1000), 2000u);
  EXPECT_EQ(Internals(handle).ring.buffers[3].count, 2000u);
  EXPECT_EQ(Input(handle, events, 1000), 0u);

  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  WqSimAdvance(10);  // the first tick sends everything that is due: all of it
  EXPECT_EQ(SentOn(handle).size(), 7000u);
  // Sending the last event of a buffer frees it for input, so the ring takes as much as it did
  // when new.
  EXPECT_EQ(Input(handle, events, 1000), 5000u);
}

TEST_F(DeviceTest, InputChecksItsArguments) {
  WqMDDeviceHandle handle = Open();
  uint32_t taken = 7;
  EXPECT_EQ(WqMDDeviceInput(handle, nullptr, 3, 100, &taken), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(taken, 0u);
  // A null array is accepted when the count is 0, and a null place for the number taken is
  // accepted too: the event given with it below is still stored.
  EXPECT_EQ(WqMDDeviceInput(handle, nullptr, 0, 100, &taken), WQMD_OK);
  EXPECT_EQ(taken, 0u);
  const WqMDMidiEvent event{0, 1, NoteOn(1)};
  EXPECT_EQ(WqMDDeviceInput(handle, &event, 1, 100, nullptr), WQMD_OK);
  EXPECT_EQ(Internals(handle).ring.buffers[0].count, 1u);
}

TEST_F(DeviceTest, IdleHandleTicksEveryHundredMillisecondsAndSendsNothing) {
  WqMDDeviceHandle handle = Open();
  EXPECT_EQ(Input(handle, Events({0, 5, 5}), 100), 3u);
  WqSimAdvance(510);
  EXPECT_TRUE(SentOn(handle).empty());
  // The open sets the first delay of 10, then the ticks at 10, 110, 210, 310, 410 and 510 each set
  // 100. The queued events don't shorten the wait while the handle isn't playing.
  EXPECT_EQ(TimerDelays(), (std::vector<uint32_t>{10, 100, 100, 100, 100, 100, 100}));
}

// What must be sent and when, with the timer delays that lead there. The delays are only the start
// of the list, since polling goes on after the last event.
struct ScheduleCase {
  std::string name;
  uint32_t minimumPeriod;
  std::vector<Sent> sent;
  std::vector<uint32_t> delays;
};

class DeviceScheduleTest : public DeviceTest, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(DeviceScheduleTest, TimerComesBackWhenTheNextEventIsDue) {
  const ScheduleCase& c = GetParam();
  WqSimSetTimerMinPeriod(c.minimumPeriod);
  WqMDDeviceHandle handle = Open();
  // Due at 0, 150, 151 (1 ms after the previous), 160 (10 ms after 150) and 210.
  EXPECT_EQ(Input(handle, Events({0, 150, 1, 9, 50}), 1000), 5u);
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  WqSimAdvance(250);
  EXPECT_EQ(SentOn(handle), c.sent);
  const std::vector<uint32_t> delays = TimerDelays();
  // Guards the range built below, which would run past the end of a shorter list.
  ASSERT_GE(delays.size(), c.delays.size());
  EXPECT_EQ(std::vector<uint32_t>(delays.begin(), delays.begin() + static_cast<long>(c.delays.size())), c.delays);
  // The delays of the counted events added up, 0 + 150 + 1 + 9 + 50, and not the time that has
  // passed.
  EXPECT_EQ(Report(handle).playedTime, 210u);
}

// At 10 the next event is 140 ms away, but a wait is capped at 100, so the timer comes back at 110
// and then after 40. At 150 the event due at 151 is sent along with the one before it. With
// resolution 10 the wait of 10 until 160 becomes 11, so that event goes out at 161, and the
// following wait shrinks to 49 so the lateness doesn't carry over to 210.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceScheduleTest,
    ::testing::Values(ScheduleCase{"ResolutionOne",
                                   1,
                                   {{10, NoteOn(0)}, {150, NoteOn(1)}, {150, NoteOn(2)}, {160, NoteOn(3)}, {210, NoteOn(4)}},
                                   {10, 100, 40, 10, 50, 20, 20}},
                      // A delay at or below the resolution is raised to one above it.
                      ScheduleCase{"ResolutionTen",
                                   10,
                                   {{10, NoteOn(0)}, {150, NoteOn(1)}, {150, NoteOn(2)}, {161, NoteOn(3)}, {210, NoteOn(4)}},
                                   {10, 100, 40, 11, 49, 20, 20}}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceTest, PlayingWithAnEmptyQueuePollsEveryTwentyMilliseconds) {
  WqMDDeviceHandle handle = Open();
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  WqSimAdvance(70);
  EXPECT_EQ(TimerDelays(), (std::vector<uint32_t>{10, 20, 20, 20, 20}));
  // A queue that has had no event yet is not an underrun; that needs playing to have run out of
  // events.
  EXPECT_EQ(Report(handle).underrun, 0u);
}

// The event marked as not counting is still sent at 40 and still holds the next one back until 80.
// Only its delay is left out of the played time, which is 0 + 40.
TEST_F(DeviceTest, EventsThatDoNotCountTakeTimeButAddNothing) {
  WqMDDeviceHandle handle = Open();
  std::vector<WqMDMidiEvent> events = Events({0, 40, 40});
  events[1].counts = 0;
  EXPECT_EQ(Input(handle, events, 1000), 3u);
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  WqSimAdvance(100);
  EXPECT_EQ(SentOn(handle), (std::vector<Sent>{{10, NoteOn(0)}, {40, NoteOn(1)}, {80, NoteOn(2)}}));
  EXPECT_EQ(Report(handle).playedTime, 40u);
}

TEST_F(DeviceTest, UnderrunIsReportedAndResetAfterTwoHundredMilliseconds) {
  WqMDDeviceHandle handle = Open();
  EXPECT_EQ(Input(handle, Events({0, 10}), 1000), 2u);
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  WqSimAdvance(10);  // both sent at 10, then the next buffer is empty
  EXPECT_EQ(Report(handle).underrun, 1u);
  EXPECT_EQ(Internals(handle).underrunTime.load(), 10u);

  WqSimAdvance(200);  // 200 ms exactly: not yet
  WqMDDeviceReport report = Report(handle);
  EXPECT_EQ(report.underrun, 1u);
  EXPECT_EQ(report.playing, 1u);
  EXPECT_EQ(Resets(handle), 0u);
  // Now 201 ms have passed since the gap began at 10. No tick falls at 211, as the polls come at
  // 210 and 230, so it is the report itself that finds the gap too long and resets the output. The
  // resets must therefore be counted after the report.
  WqSimAdvance(1);
  EXPECT_EQ(Report(handle).underrun, 0u);
  EXPECT_EQ(Resets(handle), 1u);

  // After the gap the schedule goes on from the last event sent (due at 10):
  // the new events are behind and go out at the first tick that finds them.
  EXPECT_EQ(Input(handle, Events({5, 5}), 1000), 2u);
  WqSimAdvance(20);  // polls at 230
  const std::vector<Sent> sent = SentOn(handle);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], (Sent{230, NoteOn(0)}));
  EXPECT_EQ(sent[3], (Sent{230, NoteOn(1)}));
  EXPECT_EQ(Report(handle).underrun, 1u);  // ran dry again at 230

  // Input runs the same check.
  WqSimAdvance(201);
  EXPECT_EQ(Input(handle, {}, 0), 0u);
  EXPECT_EQ(Resets(handle), 2u);
  EXPECT_EQ(Report(handle).underrun, 0u);
}

// New events must end the gap as soon as a tick sends one. If the start of the gap were kept, a
// reset would cut off the sounding note.
TEST_F(DeviceTest, ShortGapEndsTheUnderrunWithoutAReset) {
  WqMDDeviceHandle handle = Open();
  EXPECT_EQ(Input(handle, Events({0}), 1000), 1u);
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  WqSimAdvance(10);
  ASSERT_EQ(Report(handle).underrun, 1u);
  WqSimAdvance(40);
  // The host catches up with a long note: it must sound on past the 200 ms
  // after the gap began.
  EXPECT_EQ(Input(handle, Events({0, 400}), 1000), 2u);
  WqSimAdvance(20);
  EXPECT_EQ(Report(handle).underrun, 0u);
  // Now at 370, 360 ms after the gap began and still before the second new event, due at 400. The
  // queue isn't empty, so a long wait between events must not be taken for an underrun.
  WqSimAdvance(300);
  EXPECT_EQ(Report(handle).underrun, 0u);
  EXPECT_EQ(Resets(handle), 0u);
  EXPECT_EQ(SentOn(handle).size(), 2u);
}

TEST_F(DeviceTest, UnderrunIsNotResetWhileStopped) {
  WqMDDeviceHandle handle = Open();
  EXPECT_EQ(Input(handle, Events({0}), 1000), 1u);
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  WqSimAdvance(10);
  ASSERT_EQ(Report(handle).underrun, 1u);
  ASSERT_EQ(WqMDDeviceStopPlay(handle, nullptr), WQMD_OK);
  // Far more than 200 ms after the gap began, yet the check must leave a stopped handle alone: the
  // stop has already reset the output. The mark stays until the next start clears it.
  WqSimAdvance(300);
  EXPECT_EQ(Resets(handle), 1u);  // the stop's own
  EXPECT_EQ(Report(handle).underrun, 1u);
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  EXPECT_EQ(Report(handle).underrun, 0u);
}

TEST_F(DeviceTest, StartPlayTwiceChangesNothing) {
  WqMDDeviceHandle handle = Open();
  EXPECT_EQ(Input(handle, Events({0, 100}), 1000), 2u);
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  WqSimAdvance(40);
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  // The due time of the next event still counts from the first start at 0. A second start must not
  // move it to a later time.
  EXPECT_EQ(Internals(handle).ring.dueTime, 100u);
  WqSimAdvance(70);
  EXPECT_EQ(SentOn(handle), (std::vector<Sent>{{10, NoteOn(0)}, {100, NoteOn(1)}}));
}

TEST_F(DeviceTest, StopReturnsThePlayedTimeAndEmptiesTheQueue) {
  WqMDDeviceHandle handle = Open();
  // Buffers [0 50 50] and [50]; due at 0, 50, 100, 150.
  EXPECT_EQ(Input(handle, Events({0, 50, 50, 50}), 60), 4u);
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  // Ticks at 10 and 50 have sent two events and the third is due at 100, so the stop falls in the
  // middle of the first buffer. The played time is 50, the delays sent so far, and not 75.
  WqSimAdvance(75);
  uint32_t played = 0;
  ASSERT_EQ(WqMDDeviceStopPlay(handle, &played), WQMD_OK);
  EXPECT_EQ(played, 50u);
  EXPECT_EQ(Resets(handle), 1u);
  const DeviceHandle& device = Internals(handle);
  for (uint32_t b = 0; b < device.ring.size; ++b) EXPECT_EQ(device.ring.buffers[b].full.load(), 0u);
  EXPECT_EQ(Report(handle).playing, 0u);

  // New input starts again at buffer 0 and plays from its first event.
  std::vector<WqMDMidiEvent> fresh = Events({30, 20});
  fresh[0].message = NoteOn(100);
  fresh[1].message = NoteOn(101);
  EXPECT_EQ(Input(handle, fresh, 1000), 2u);
  EXPECT_EQ(device.ring.buffers[0].count, 2u);
  EXPECT_EQ(device.ring.fillIndex, 1u);
  // Now at 175. The timer set before the stop fires at 100, finds the handle stopped and sets the
  // idle wait, hence the tick at 200.
  WqSimAdvance(100);
  EXPECT_EQ(SentOn(handle).size(), 2u);  // nothing while stopped
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);  // at 175; the idle tick comes at 200
  WqSimAdvance(100);
  const std::vector<Sent> sent = SentOn(handle);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], (Sent{200, NoteOn(100)}));
  // The first event after a start is due at the start itself, 175, in spite of its delay of 30;
  // the second follows 20 ms later. Both are past by the tick at 200 and go out together.
  EXPECT_EQ(sent[3], (Sent{200, NoteOn(101)}));  // due at 195
  ASSERT_EQ(WqMDDeviceStopPlay(handle, &played), WQMD_OK);
  // The played time runs on across stops: 50 from before, plus 30 and 20. The first delay counts
  // here although it didn't postpone its event.
  EXPECT_EQ(played, 100u);

  // A stop while stopped answers the time and resets nothing.
  played = 0;
  EXPECT_EQ(WqMDDeviceStopPlay(handle, &played), WQMD_OK);
  EXPECT_EQ(played, 100u);
  EXPECT_EQ(Resets(handle), 2u);
}

// A failed reset still stops playing, but the queue and the place reached in it must survive, so
// that nothing is lost or sent twice. The caller gets 0 as the played time on this path.
TEST_F(DeviceTest, StopWhoseResetFailsKeepsTheQueue) {
  WqMDDeviceHandle handle = Open();
  EXPECT_EQ(Input(handle, Events({0, 50, 50}), 1000), 3u);
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  WqSimAdvance(10);
  WqSimFail(WQSIM_MIDI_RESET, 1, 5);
  uint32_t played = 7;
  EXPECT_EQ(WqMDDeviceStopPlay(handle, &played), WQMD_ERR_RESET_FAILED);
  EXPECT_EQ(played, 0u);
  EXPECT_EQ(Report(handle).playing, 0u);
  EXPECT_EQ(Internals(handle).ring.buffers[0].full.load(), 1u);
  // The ticks find the handle stopped and send nothing, although the first buffer is still marked
  // full.
  WqSimAdvance(200);
  EXPECT_EQ(SentOn(handle).size(), 1u);
  // Playing again goes on with the next event.
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  WqSimAdvance(200);
  const std::vector<Sent> sent = SentOn(handle);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].message, NoteOn(1));
  EXPECT_EQ(sent[2].message, NoteOn(2));
}

// Shifted openings, different ring sizes and a message of its own make it visible if one handle
// used the state of the other. The first handle starts at 5, so its second event is due at 35, not
// 30.
TEST_F(DeviceTest, TwoHandlesHaveTheirOwnOutputQueueAndTimer) {
  WqMDDeviceHandle first = Open();
  WqSimAdvance(5);
  WqMDDeviceHandle second = Open(2, 10);
  EXPECT_NE(Internals(first).midiOut, Internals(second).midiOut);
  EXPECT_EQ(WqSimOpenOutputs(), 2u);
  EXPECT_EQ(WqSimActiveTimers(), 2u);

  EXPECT_EQ(Input(first, Events({0, 30}), 1000), 2u);
  std::vector<WqMDMidiEvent> other = Events({0});
  other[0].message = NoteOn(77);
  EXPECT_EQ(Input(second, other, 1000), 1u);
  ASSERT_EQ(WqMDDeviceStartPlay(first), WQMD_OK);  // at 5
  WqSimAdvance(100);
  EXPECT_EQ(SentOn(first), (std::vector<Sent>{{10, NoteOn(0)}, {35, NoteOn(1)}}));
  // The second handle has had an event queued all along, but starting the first must not start it.
  EXPECT_TRUE(SentOn(second).empty());

  ASSERT_EQ(WqMDDeviceStartPlay(second), WQMD_OK);
  // The second handle must keep its timer and go on playing after the first is closed. What the
  // first one sent has to be read before this, since SentOn looks into the handle's record.
  EXPECT_EQ(Close(first), WQMD_OK);
  EXPECT_EQ(WqSimActiveTimers(), 1u);
  WqSimAdvance(100);
  ASSERT_EQ(SentOn(second).size(), 1u);
  EXPECT_EQ(SentOn(second)[0].message, NoteOn(77));
  EXPECT_EQ(Report(second).playedTime, 0u);
}

TEST_F(DeviceTest, TickThatCannotRescheduleLeavesNoTimer) {
  WqMDDeviceHandle handle = Open();
  // Armed after the open, so the open's own timer is set and the failure meets the tick at 10 when
  // it asks for the next one.
  WqSimFail(WQSIM_TIME_SETEVENT, 1, 0);
  WqSimAdvance(10);
  EXPECT_EQ(Internals(handle).timer.id.load(), 0u);
  EXPECT_EQ(WqSimActiveTimers(), 0u);
  const uint32_t calls = WqSimCallCount();
  WqSimAdvance(300);
  EXPECT_TRUE(Journal(WQSIM_TIMER_FIRE, calls).empty());
  EXPECT_EQ(Close(handle), WQMD_OK);
  // An id of 0 means there is no timer to kill, so the close must skip the call and still succeed.
  EXPECT_TRUE(Journal(WQSIM_TIME_KILLEVENT).empty());
}

// A close whose timer kill fails once tries again, and the handle goes
// with its timer.
TEST_F(DeviceTest, CloseTriesAFailedTimerKillAgain) {
  WqMDDeviceHandle handle = Open();
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  EXPECT_EQ(Input(handle, Events({0, 500}), 1000), 2u);
  WqSimAdvance(50);
  WqSimFail(WQSIM_TIME_KILLEVENT, 1, 6);
  EXPECT_EQ(Close(handle), WQMD_OK);
  EXPECT_EQ(WqSimActiveTimers(), 0u);
  const uint32_t calls = WqSimCallCount();
  WqSimAdvance(1000);
  // Not a single platform call may follow the close. The timer that was pending, due at 110, would
  // otherwise show up as a fired tick.
  EXPECT_EQ(WqSimCallCount(), calls);
}

// A timer that cannot be killed fires once more: that tick neither sends nor
// reschedules, so the handle's record, all that it still reads, is kept and
// the rest given back; the close reports the failure.
TEST_F(DeviceTest, CloseWhoseTimerCannotBeKilledKeepsOnlyTheRecord) {
  WqMDDeviceHandle handle = Open(2, 10);
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  EXPECT_EQ(Input(handle, Events({0, 500}), 1000), 2u);
  WqSimAdvance(50);
  // Enough failures to outlast the retries of the close, where a single one would be made good by
  // the second attempt.
  WqSimFail(WQSIM_TIME_KILLEVENT, 1000, 6);
  EXPECT_EQ(Close(handle), WQMD_ERR_RESET_FAILED);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
  // One block more than before the open: the record that the pending tick will still read. The
  // ring and its event arrays must be gone.
  EXPECT_EQ(WqSimLiveAllocations(), liveBefore_ + 1);
  const uint32_t calls = WqSimCallCount();
  WqSimAdvance(1000);
  // The one-shot timer fires one last time and ends, because its tick sets no new one. It must not
  // send either, as the output is already closed.
  EXPECT_EQ(Journal(WQSIM_TIMER_FIRE, calls).size(), 1u);
  EXPECT_TRUE(Journal(WQSIM_MIDI_SHORTMSG, calls).empty());
  EXPECT_EQ(WqSimActiveTimers(), 0u);
  // TearDown compares the live blocks with this number, so the block kept on purpose has to be
  // included.
  ++liveBefore_;  // the kept record
}

TEST_F(DeviceTest, ReportCopiesNoMoreThanTheHostRecordHolds) {
  WqMDDeviceHandle handle = Open();
  ASSERT_EQ(WqMDDeviceStartPlay(handle), WQMD_OK);
  // A size of 8 covers the size and the playing flag. The flag reads 1 after the start, the two
  // words behind it must keep their pattern, and the size comes back as the full 16.
  uint32_t record[4] = {8, 0xAAAA, 0xAAAA, 0xAAAA};
  ASSERT_EQ(WqMDDeviceGetReport(handle, reinterpret_cast<WqMDDeviceReport*>(record)), WQMD_OK);
  EXPECT_EQ(record[0], 16u);
  EXPECT_EQ(record[1], 1u);
  EXPECT_EQ(record[2], 0xAAAAu);
  EXPECT_EQ(record[3], 0xAAAAu);
  EXPECT_EQ(WqMDDeviceGetReport(handle, nullptr), WQMD_ERR_BAD_PARAM);
}

}  // namespace
}  // namespace wqmd::test
