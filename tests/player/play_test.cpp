// Playback on the virtual clock: pre-roll, the timer's schedule, breaks,
// start offsets, the end of a play, repetitions, device holding.

#include <algorithm>
#include <set>

#include "player_fixture.h"

namespace wqmd::test {
namespace {

uint32_t NoteOnMsg(uint32_t channel, uint32_t key, uint32_t velocity = 100) {
  return Msg(0x90 | channel, key, velocity);
}
uint32_t NoteOffMsg(uint32_t channel, uint32_t key) { return Msg(0x80 | channel, key, 0); }
uint32_t Silence(uint32_t channel, uint32_t key) { return Msg(0x90 | channel, key, 0); }

// `count` notes on channel 0, one every `spacing` ms, each switched off
// `spacing` / 2 later: the music of `count` x `spacing` ms.
std::vector<Timed> Notes(uint32_t count, uint32_t spacing) {
  std::vector<Timed> events;
  for (uint32_t i = 0; i < count; ++i) {
    events.push_back({spacing - spacing / 2, NoteOnMsg(0, 40 + i % 40)});
    events.push_back({spacing / 2, NoteOffMsg(0, 40 + i % 40)});
  }
  return events;
}

uint32_t Ceil5(uint32_t ms) { return (ms + 4) / 5 * 5; }

using PlayTest = PlayerTest;

// The first event goes out at the first tick after the first fill whatever
// its delay; every later one at the first 5 ms tick at or after the sum of
// the delays, across buffer boundaries, with no drift.
TEST_F(PlayTest, SendsOnAnAbsoluteScheduleOnTheFiveMillisecondGrid) {
  const std::vector<Timed> events = {
      {3000, NoteOnMsg(0, 60)}, {7, Msg(0xB0, 7, 90)}, {13, NoteOnMsg(1, 62)}, {0, NoteOffMsg(1, 62)},
      {1001, NoteOffMsg(0, 60)},  // ends the second buffer: 4 events, over 1000 ms
      {40, NoteOnMsg(2, 64)},     // opens the third: due 40 ms after the one before
      {3, NoteOffMsg(2, 64)},     {333, Msg(0xC0, 5)},     {1, Msg(0xE0, 0, 64)}};
  const uint32_t id = OpenStream(events);
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);

  Run(20);  // the first heartbeat, at 20, fills the ring
  ASSERT_EQ(engine->player.output->buffers[0].count, 1u);  // 3000 ms fill a buffer
  ASSERT_EQ(engine->player.output->buffers[1].count, 4u);
  ASSERT_EQ(engine->player.output->buffers[2].count, 4u);
  WqSimAdvance(5);
  EXPECT_EQ(Status().position, 3000u) << "the first event's delay counts as played";
  Run(2000);

  std::vector<Sent> expected;
  uint32_t due = 20;
  for (size_t i = 0; i < events.size(); ++i) {
    if (i == 0) {
      expected.push_back({25, events[0].message});
      continue;
    }
    due += events[i].delay;
    expected.push_back({std::max(expected.back().time, Ceil5(due)), events[i].message});
  }
  EXPECT_EQ(SentMessages(), expected);

  // Period 5 although the system allows 1 ms.
  const std::vector<WqSimCall> timers = Journal(WQSIM_TIME_SETEVENT);
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].arg0, 5u);
  EXPECT_EQ(timers[0].arg1, 5u);
  EXPECT_EQ(timers[0].arg2, 1u);
}

// Ticks that do not come for 100 ms: the next one sends everything that has
// fallen due, in order, and the schedule goes on from the delays.
TEST_F(PlayTest, LateTickSendsAllDueEventsInOrder) {
  std::vector<Timed> events;
  for (uint32_t i = 0; i < 14; ++i) events.push_back({10, NoteOnMsg(0, 50 + i, 1 + i)});
  const uint32_t id = OpenStream(events);
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  Run(20);
  WqSimAdvance(5);  // tick at 25: the first event, due at 20
  WqSimFail(WQSIM_TIMER_FIRE, 20, 0);  // ticks 30 to 125 are lost
  Run(200);

  const std::vector<Sent> sent = SentMessages();
  ASSERT_EQ(Messages(sent).size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(sent[i].message, events[i].message) << i;
  EXPECT_EQ(sent[0].time, 25u);
  for (size_t i = 1; i <= 11; ++i) EXPECT_EQ(sent[i].time, 130u) << i;  // due 30 ... 130
  EXPECT_EQ(sent[12].time, 140u);
  EXPECT_EQ(sent[13].time, 150u);
}

// Nothing is read, and nothing sounds, until OriginalBacklog ms are stored
// or the stream is declared complete; a backlog changed during the play
// applies to the next one only.
TEST_F(PlayTest, PrerollHoldsUntilBacklogStoredOrStreamComplete) {
  enum class Release { MoreData, EndMark };
  for (Release release : {Release::MoreData, Release::EndMark}) {
    SCOPED_TRACE(release == Release::MoreData ? "more data" : "end mark");
    WqSimClearCalls();
    const std::vector<Bytes> records = StreamRecords(Notes(50, 100), 40, false);  // 2000 ms per record
    ASSERT_GE(records.size(), 3u);
    const uint32_t id = Open();
    Feed(id, records[0]);
    Feed(id, records[1]);  // 4000 ms stored
    ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
    ASSERT_EQ(WqMDSet("OriginalBacklog", "1000"), WQMD_OK);  // too late for this play
    Run(1000);
    EXPECT_TRUE(SentMessages().empty());
    EXPECT_EQ(Report(id).state, WQMD_STATE_PLAYING);

    if (release == Release::MoreData) {
      Feed(id, records[2]);  // 6000 ms stored
    } else {
      ASSERT_EQ(WqMDSetEOFMark(id), WQMD_OK);
    }
    const uint32_t released = WqSimClock();
    Run(20);
    Run(20);
    const std::vector<Sent> sent = SentMessages();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].time, released + 25) << "first tick after the fill at the next heartbeat";
    EXPECT_EQ(WqMDClose(id), WQMD_OK);
    ASSERT_EQ(WqMDSet("OriginalBacklog", "4500"), WQMD_OK);
  }
}

// Offset 10000 on events 400 ms apart: 25 events are dropped, the channel
// state is replayed, then the event at 10400 plays; the position starts at
// the offset.
TEST_F(PlayTest, StartOffsetSkipsAndReplaysChannelState) {
  std::vector<Timed> events = {{400, Msg(0xC3, 17)}, {400, Msg(0xB3, 7, 90)}};
  for (uint32_t i = 2; i < 40; ++i) events.push_back({400, NoteOnMsg(3, 30 + i, i % 2 == 0 ? 80 : 0)});
  const uint32_t id = OpenStream(events);
  ASSERT_EQ(WqMDStartPlay(id, 10000), WQMD_OK);
  EXPECT_EQ(engine->player.state.offsetBase, 10000u);
  EXPECT_EQ(Report(id).position, 10000u);
  Run(20);
  WqSimAdvance(5);
  EXPECT_GE(Status().position, 10000u);
  Run(1000);

  const std::vector<uint32_t> sent = Messages(SentMessages());
  const auto at10400 = std::find(sent.begin(), sent.end(), events[25].message);
  ASSERT_NE(at10400, sent.end());
  const std::multiset<uint32_t> replay(sent.begin(), at10400);
  EXPECT_EQ(replay, (std::multiset<uint32_t>{Msg(0xC3, 17), Msg(0xB3, 7, 90)}));
  EXPECT_EQ(*(at10400 + 1), events[26].message);
}

// A start offset beyond the music refuses the play; a play that ran before
// has been stopped and says so.
TEST_F(PlayTest, StartOffsetBeyondTheMusicRefusesThePlay) {
  struct Case {
    bool complete;
    uint32_t status;
  };
  for (const Case& c : {Case{false, WQMD_ST_NO_DATA}, Case{true, WQMD_ST_END_OF_STREAM}}) {
    SCOPED_TRACE(c.complete);
    const uint32_t playing = OpenStream(Notes(60, 100));
    ASSERT_EQ(WqMDStartPlay(playing, 0), WQMD_OK);
    Run(200);
    const uint32_t id = OpenStream(Notes(20, 100), c.complete);
    EXPECT_EQ(WqMDStartPlay(id, 2500), c.status);
    const WqMDStreamReport before = Report(playing);
    EXPECT_EQ(before.state, WQMD_STATE_STOPPED);
    EXPECT_EQ(before.reason, WQMD_REASON_TERMINATED);
    EXPECT_EQ(Report(id).state, WQMD_STATE_IDLE);
    EXPECT_EQ(engine->player.readerOpen, 0u);
    EXPECT_EQ(Status().playing, 0u);
    EXPECT_EQ(WqSimOpenOutputs(), 0u);
    WqMDClose(playing);
    WqMDClose(id);
  }
}

// Data runs out with two notes sounding: the break switches both off, then
// pauses 125 ms; while nothing sounds the breaks are 500 ms pauses; the
// pauses do not move the play position; stored music resumes the play.
TEST_F(PlayTest, UnderrunBreaksSilenceSoundingNotesThenPause) {
  const std::vector<Timed> first = {{0, NoteOnMsg(0, 60)}, {0, NoteOnMsg(5, 64)}, {4500, Msg(0xB0, 1, 1)}};
  const uint32_t id = Open();
  Feed(id, StreamRecords(first, 40, false)[0]);
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  Run(20);
  const uint32_t start = 20;
  Run(6000);

  std::vector<Sent> sent = SentMessages();
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(sent[0], (Sent{start + 5, NoteOnMsg(0, 60)}));
  EXPECT_EQ(sent[1], (Sent{start + 5, NoteOnMsg(5, 64)}));
  EXPECT_EQ(sent[2], (Sent{start + 4500, Msg(0xB0, 1, 1)}));
  // The buffer after the music: both notes off at once, the pause 125 ms on.
  EXPECT_EQ(sent[3], (Sent{start + 4500, Silence(0, 60)}));
  EXPECT_EQ(sent[4], (Sent{start + 4500, Silence(5, 64)}));
  EXPECT_EQ(sent[5], (Sent{start + 4625, kPauseMessage}));
  for (size_t i = 6; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i], (Sent{sent[i - 1].time + 500, kPauseMessage})) << i;
  }
  for (uint16_t keys : engine->player.noteMap.keys) EXPECT_EQ(keys, 0);
  EXPECT_EQ(Status().position, 4500u) << "pauses take time but are no music";
  EXPECT_EQ(Report(id).state, WQMD_STATE_PLAYING);

  // More music: it follows the breaks already in the ring.
  WqSimClearCalls();
  const std::vector<Timed> all = {first[0], first[1], first[2], {10, NoteOnMsg(0, 70)}, {10, NoteOffMsg(0, 70)}};
  const std::vector<Bytes> records = StreamRecords(all, 3, true);
  ASSERT_EQ(records.size(), 2u);
  Feed(id, records[1]);
  ASSERT_EQ(WqMDSetEOFMark(id), WQMD_OK);
  Run(3000);
  const std::vector<uint32_t> later = Messages(SentMessages());
  ASSERT_GE(later.size(), 2u);
  EXPECT_EQ(*(later.end() - 2), NoteOnMsg(0, 70));
  EXPECT_EQ(*(later.end() - 1), NoteOffMsg(0, 70));
  EXPECT_EQ(Report(id).state, WQMD_STATE_STOPPED);
  EXPECT_EQ(Report(id).reason, WQMD_REASON_END);
}

// Every note of every channel sounds when the data runs out: the 2048
// notes-off do not fit one buffer with the pause; the rest opens the next
// buffer, and no note is left sounding.
TEST_F(PlayTest, BreakLongerThanABufferContinuesInTheNext) {
  std::vector<Timed> events;
  for (uint32_t channel = 0; channel < 16; ++channel) {
    for (uint32_t key = 0; key < 128; ++key) events.push_back({0, NoteOnMsg(channel, key)});
  }
  events.push_back({4500, Msg(0xB0, 1, 1)});
  const uint32_t id = Open();
  for (const Bytes& record : StreamRecords(events, 400, false)) Feed(id, record);
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  Run(7000);

  std::vector<Sent> sent = SentMessages();
  ASSERT_GT(sent.size(), events.size() + 2049);
  std::vector<Sent> silenced(sent.begin() + static_cast<long>(events.size()),
                             sent.begin() + static_cast<long>(events.size()) + 2049);
  std::set<uint32_t> off;
  for (size_t i = 0; i < 2048; ++i) off.insert(silenced[i].message);
  EXPECT_EQ(off.size(), 2048u) << "each note switched off once";
  for (uint32_t message : off) EXPECT_EQ(message & 0xFFFF00F0u, 0x90u);
  EXPECT_EQ(silenced[2048].message, kPauseMessage);
  EXPECT_EQ(silenced[2048].time, silenced[2047].time + 125);
  for (uint16_t keys : engine->player.noteMap.keys) EXPECT_EQ(keys, 0);
  WqMDClose(id);
}

// A stored record that no longer decodes ends the play: the music read
// before it still plays, the notes it left sounding are switched off, and
// the play ends as at the end of the stream.
TEST_F(PlayTest, DecodingFailureEndsThePlayWithoutLosingWhatCameBefore) {
  const std::vector<Timed> events = {
      {0, NoteOnMsg(0, 60)}, {100, Msg(0xB0, 1, 1)}, {10, NoteOffMsg(0, 60)}, {10, NoteOnMsg(0, 61)}};
  const uint32_t id = Open();
  for (const Bytes& record : StreamRecords(events, 2, true)) Feed(id, record);
  ASSERT_EQ(WqMDSetEOFMark(id), WQMD_OK);
  // The second stored record: its first sub-block gets a kind no decoder knows.
  const SegmentBlock& block = Stream(id).blocks[0];
  const uint32_t firstLength = (uint32_t{block.blockData[0]} << 8) | block.blockData[1];
  block.blockData[3 + firstLength + 3 + 1] = 9;

  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  Run(1000);
  const std::vector<Sent> expected = {
      {25, events[0].message}, {120, events[1].message}, {120, Silence(0, 60)}, {245, kPauseMessage}};
  EXPECT_EQ(SentMessages(), expected);
  const WqMDStreamReport report = Report(id);
  EXPECT_EQ(report.state, WQMD_STATE_STOPPED);
  EXPECT_EQ(report.reason, WQMD_REASON_END);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
}

// Batches stop at 241 events or past 1000 ms; a buffer takes further
// batches up to 1000 ms of music.
TEST_F(PlayTest, BatchLimitsShapeTheBuffers) {
  struct Case {
    std::vector<Timed> events;
    std::vector<uint32_t> counts;  // of the buffers filled by the first heartbeat
  };
  const std::vector<Case> cases = {
      {std::vector<Timed>(300, Timed{0, NoteOnMsg(0, 1, 0)}), {300}},               // 241 + 59, one buffer
      {{{1500, NoteOnMsg(0, 1, 0)}, {10, NoteOnMsg(0, 2, 0)}}, {1, 1}},             // one event is a whole buffer
      {std::vector<Timed>(2000, Timed{1, NoteOnMsg(0, 3, 0)}), {1205, 795}},        // five batches pass 1000 ms
  };
  for (const Case& c : cases) {
    const uint32_t id = OpenStream(c.events);
    ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
    Run(20);
    const PlayerOutput& output = *engine->player.output;
    ASSERT_EQ(output.ring.buffersFilled, c.counts.size());
    for (size_t i = 0; i < c.counts.size(); ++i) EXPECT_EQ(output.buffers[i].count, c.counts[i]) << i;
    EXPECT_EQ(output.endOfData, 1u);
    WqMDClose(id);
  }
}

// Four buffers at most are pending; a buffer is filled again only once the
// timer has played it.
TEST_F(PlayTest, RingHoldsFourBuffersAndRefillsPlayedOnes) {
  const uint32_t id = OpenStream(std::vector<Timed>(8, Timed{1001, Msg(0xB0, 1, 1)}));  // a buffer each
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  const PlayerOutput& output = *engine->player.output;
  Run(20);
  EXPECT_EQ(output.ring.buffersFilled, 4u);
  Run(20);
  EXPECT_EQ(output.ring.buffersFilled, 5u) << "buffer 0 played at 25";
  Run(960);
  EXPECT_EQ(output.ring.buffersFilled, 5u) << "the next one ends at 1021";
  EXPECT_EQ(output.ring.buffersPlayed, 1u);
  Run(40);
  EXPECT_EQ(output.ring.buffersFilled, 6u);
  EXPECT_EQ(output.ring.buffersPlayed, 2u);
  EXPECT_EQ(output.ring.fillIndex, 2u);
  EXPECT_EQ(output.ring.playIndex, 2u);
}

// After the last buffer has played the output is closed and the stream
// says it stopped at its end.
TEST_F(PlayTest, EndOfPlayClosesTheOutputAndReportsTheEnd) {
  const uint32_t id = OpenStream(Notes(10, 100));  // 1000 ms
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  EXPECT_EQ(WqSimOpenOutputs(), 1u);
  Run(600);
  EXPECT_EQ(Report(id).state, WQMD_STATE_PLAYING);
  EXPECT_GT(Report(id).position, 0u);
  Run(600);

  EXPECT_EQ(SentMessages().size(), 20u);
  const WqMDStreamReport report = Report(id);
  EXPECT_EQ(report.state, WQMD_STATE_STOPPED);
  EXPECT_EQ(report.reason, WQMD_REASON_END);
  EXPECT_EQ(report.position, 0u);
  uint32_t position = 7;
  EXPECT_EQ(WqMDTerminatePlay(id, &position), WQMD_OK);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
  EXPECT_EQ(WqSimActiveTimers(), 0u);
  EXPECT_EQ(WqSimPeriodBalance(), 0);
  EXPECT_EQ(Status().playing, 0u);
  EXPECT_EQ(engine->player.readerOpen, 0u);
}

// A new play stops the running one, which reports where it stopped.
TEST_F(PlayTest, StartingAnotherStreamStopsTheRunningPlay) {
  const uint32_t a = OpenStream(Notes(50, 100));
  const uint32_t b = OpenStream(Notes(5, 100));
  ASSERT_EQ(WqMDStartPlay(a, 0), WQMD_OK);
  Run(1000);
  const uint32_t position = Status().position;
  EXPECT_GT(position, 800u);
  ASSERT_EQ(WqMDStartPlay(b, 0), WQMD_OK);
  const WqMDStreamReport report = Report(a);
  EXPECT_EQ(report.state, WQMD_STATE_STOPPED);
  EXPECT_EQ(report.reason, WQMD_REASON_TERMINATED);
  uint32_t stoppedAt = 0;
  EXPECT_EQ(WqMDTerminatePlay(a, &stoppedAt), WQMD_OK);
  EXPECT_EQ(stoppedAt, position);
  EXPECT_EQ(Status().streamId, b);
  EXPECT_EQ(WqSimOpenOutputs(), 1u);
}

// Play count 2: the music twice in one sequence, the duration doubled.
TEST_F(PlayTest, PlayCountRepeatsTheMusic) {
  const std::vector<Timed> events = Notes(6, 100);
  const uint32_t id = Open();
  const uint32_t two = 2;
  ASSERT_EQ(WqMDSetPlayParameters(id, &two, sizeof two), WQMD_OK);
  for (const Bytes& record : StreamRecords(events, 5, true)) Feed(id, record);
  ASSERT_EQ(WqMDSetEOFMark(id), WQMD_OK);
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  Run(100);
  EXPECT_EQ(Status().duration, 1200u);
  Run(1400);

  std::vector<uint32_t> once;
  for (const Timed& event : events) once.push_back(event.message);
  std::vector<uint32_t> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(Messages(SentMessages()), twice);
  EXPECT_EQ(Report(id).reason, WQMD_REASON_END);
}

// A held output is opened once, reset between plays instead of closed, and
// a play that ends on it stays playing at its end until it is stopped.
TEST_F(PlayTest, HeldOutputOutlivesPlays) {
  const uint32_t holder = OpenStream(Notes(5, 100));
  const uint32_t other = OpenStream(Notes(3, 100));
  ASSERT_EQ(WqMDGetDevice(holder), WQMD_OK);
  EXPECT_EQ(WqMDGetDevice(holder), WQMD_ERR_DEVICE_HELD);
  EXPECT_EQ(WqMDGetDevice(other), WQMD_ERR_DEVICE_HELD);
  EXPECT_EQ(WqSimOpenOutputs(), 1u);

  ASSERT_EQ(WqMDStartPlay(other, 0), WQMD_OK);
  Run(1000);
  EXPECT_EQ(SentMessages().size(), 6u);
  EXPECT_EQ(Report(other).state, WQMD_STATE_PLAYING) << "a held output is never closed at the end";
  EXPECT_EQ(Status().position, 300u);
  EXPECT_EQ(WqMDReleaseDevice(other), WQMD_ERR_DEVICE_OWNER);

  ASSERT_EQ(WqMDStartPlay(holder, 0), WQMD_OK);
  EXPECT_EQ(Report(other).reason, WQMD_REASON_TERMINATED);
  Run(1000);
  EXPECT_EQ(SentMessages().size(), 16u);
  EXPECT_EQ(Journal(WQSIM_MIDI_OPEN).size(), 1u);
  EXPECT_EQ(Journal(WQSIM_MIDI_RESET).size(), 4u);  // the stop step and the start of each play reset it  // before each play and at the stop between them
  EXPECT_EQ(WqSimActiveTimers(), 1u);

  // Releasing the device silences the play, which stays playing until stopped.
  ASSERT_EQ(WqMDReleaseDevice(holder), WQMD_OK);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
  EXPECT_EQ(WqSimActiveTimers(), 0u);
  EXPECT_EQ(Status().playing, 0u);
  Run(100);
  EXPECT_EQ(Report(holder).state, WQMD_STATE_PLAYING);
  EXPECT_EQ(WqMDReleaseDevice(holder), WQMD_OK);
  uint32_t position = 0;
  EXPECT_EQ(WqMDTerminatePlay(holder, &position), WQMD_OK);
  EXPECT_EQ(Report(holder).reason, WQMD_REASON_TERMINATED);
  ASSERT_EQ(WqMDGetDevice(other), WQMD_OK);  // shut-down closes it: see TearDown
}

// The millisecond clock wraps in the middle of a play: nothing stalls, and
// the intervals stay those of the music.
TEST_F(PlayTest, ClockWrapDuringAPlay) {
  WqSimSetClock(0xFFFFFFFFu - 1000);
  const std::vector<Timed> events = Notes(30, 100);
  const uint32_t id = OpenStream(events);
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  Run(4000);

  const std::vector<Sent> sent = SentMessages();
  ASSERT_EQ(sent.size(), events.size());
  // The first event goes at the first tick, the second is due from the fill.
  for (size_t i = 2; i < sent.size(); ++i) {
    EXPECT_EQ(static_cast<uint32_t>(sent[i].time - sent[i - 1].time), events[i].delay) << i;
  }
  EXPECT_EQ(Report(id).reason, WQMD_REASON_END);
}

}  // namespace
}  // namespace wqmd::test
