/*
 * Checks the table behind stream identifiers: how opens hand out numbers and slots, what a close
 * gives back, and what the calls on a stream answer for live, closed and unknown numbers. Tests go
 * in through the public WqMD calls and then look at engine->streams, sometimes setting a field by
 * hand to reach a state that would be slow to produce. One group runs with no engine at all. The
 * last group starts a real play and moves the simulated clock, to see reports, terminate and close
 * act on the player.
 */
#include <array>
#include <cstring>

#include "store_fixture.h"

namespace wqmd::test {
namespace {

using StreamTableTest = StoreTest;

// A freed slot is taken again, but its old number is not: after 1 is closed, the next open gets
// identifier 3 in slot 0.
TEST_F(StreamTableTest, IdentifiersCountUpAndFreedSlotsAreReused) {
  uint32_t first = Open();
  uint32_t second = Open();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(StreamFind(&engine->streams, 1), 0);
  EXPECT_EQ(StreamFind(&engine->streams, 2), 1);

  EXPECT_EQ(WqMDClose(1), WQMD_OK);
  EXPECT_EQ(StreamFind(&engine->streams, 1), -1);
  EXPECT_EQ(Open(), 3u);
  EXPECT_EQ(StreamFind(&engine->streams, 3), 0);
  // A free slot holds id 0, so a lookup of 0 must be turned away and not match the first free
  // slot.
  EXPECT_EQ(StreamFind(&engine->streams, 0), -1);
}

// Each open takes two of the 200 tracked blocks, so memory runs out at the
// 100th stream, before the 128 slots do; neither refusal uses up an
// identifier.
TEST_F(StreamTableTest, RefusedOpensDoNotUseUpAnIdentifier) {
  uint32_t opened = 0;
  uint32_t id = 0;
  uint32_t status;
  while ((status = WqMDOpen(&id)) == WQMD_OK) ASSERT_EQ(id, ++opened);
  EXPECT_EQ(status, WQMD_ERR_NO_MEMORY);
  EXPECT_EQ(id, 0u);
  // The work buffer and the stream table take two of the 200 tracked blocks; the other 198 make 99
  // pairs.
  EXPECT_EQ(opened, 99u);
  EXPECT_EQ(engine->streams.lastId, opened);

  // Occupy the remaining slots by hand to reach the table's own limit.
  for (uint32_t slot = opened; slot < kStreamCapacity; ++slot) engine->streams.records[slot].id = 1000000 + slot;
  // The preset 77 makes visible that a refused open writes 0 to the caller's identifier.
  id = 77;
  EXPECT_EQ(WqMDOpen(&id), WQMD_ERR_TOO_MANY_STREAMS);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(engine->streams.lastId, opened);

  // Stream 5 sits in slot 4, since identifiers start at 1 and slots at 0. Closing it frees both
  // the slot and the memory for the next open, which gets number 100.
  EXPECT_EQ(WqMDClose(5), WQMD_OK);
  EXPECT_EQ(Open(), opened + 1);
  EXPECT_EQ(StreamFind(&engine->streams, opened + 1), 4);
}

TEST_F(StreamTableTest, IdentifierCounterNeverWrapsToZero) {
  // Jumps the counter to just below its end, so that one more open uses the last number.
  engine->streams.lastId = UINT32_MAX - 1;
  EXPECT_EQ(Open(), UINT32_MAX);
  uint32_t id = 77;
  EXPECT_EQ(WqMDOpen(&id), WQMD_ERR_TOO_MANY_STREAMS);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(engine->streams.lastId, UINT32_MAX);
  EXPECT_EQ(WqMDClose(UINT32_MAX), WQMD_OK);
  // A free slot does not help here: the counter stays at its maximum, so opens are refused even
  // after the only stream is closed.
  EXPECT_EQ(WqMDOpen(&id), WQMD_ERR_TOO_MANY_STREAMS);
}

// Each allocation of an open fails in turn: the open is refused, the slot and
// everything it took are given back, and the identifier stays unused.
TEST_F(StreamTableTest, OpenWithoutMemoryReleasesItsSlot) {
  // Taken before the opens as the baseline; an open that fails halfway must return to this count,
  // including the allocation that did succeed.
  uint32_t live = WqSimLiveAllocations();
  for (uint32_t size : {40000u, 640u}) {
    SCOPED_TRACE(size);
    WqSimFailAllocSize(size, 1);
    uint32_t id = 77;
    EXPECT_EQ(WqMDOpen(&id), WQMD_ERR_NO_MEMORY);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(engine->streams.lastId, 0u);
    EXPECT_EQ(engine->streams.records[0].id, 0u);
    EXPECT_EQ(WqSimLiveAllocations(), live);
  }
  // Both refused opens left the counter at 0, so the first successful one still gets identifier 1.
  EXPECT_EQ(Open(), 1u);
  EXPECT_EQ(WqMDClose(1), WQMD_OK);
  EXPECT_EQ(WqSimLiveAllocations(), live);
}

TEST_F(StreamTableTest, FreshStreamReport) {
  uint32_t id = Open();
  std::array<uint32_t, 6> report;
  // Filled with a pattern so that the zeros expected below must come from the call.
  report.fill(0xAAAAAAAA);
  ASSERT_EQ(WqMDGetReport(id, report.data(), sizeof(report)), WQMD_OK);
  EXPECT_EQ(report, (std::array<uint32_t, 6>{0, 0, 0, 0, 0, 0}));
}

TEST_F(StreamTableTest, ReportCopiesNoMoreThanAskedAndClearsTheWholeBuffer) {
  uint32_t id = Open();
  // The 0 is a slot index, not an identifier; the first stream of a fresh engine lies there. The
  // position 1234 is set so that its absence from the report can be seen.
  ASSERT_EQ(StreamSetReport(&engine->streams, 0, WQMD_STATE_STOPPED, WQMD_REASON_TERMINATED, 1234), WQMD_OK);
  Stream(id).storedMs = 5000;
  ASSERT_EQ(WqMDSetEOFMark(id), WQMD_OK);

  std::array<uint8_t, 100> buffer;
  buffer.fill(0xAA);
  ASSERT_EQ(WqMDGetReport(id, buffer.data(), 8), WQMD_OK);
  uint32_t words[2];
  std::memcpy(words, buffer.data(), 8);
  EXPECT_EQ(words[0], WQMD_STATE_STOPPED);
  EXPECT_EQ(words[1], 0u);  // no position unless the stream plays
  // Only the 8 bytes asked for are written; the byte right after them keeps its fill.
  EXPECT_EQ(buffer[8], 0xAA);

  buffer.fill(0xAA);
  ASSERT_EQ(WqMDGetReport(id, buffer.data(), 100), WQMD_OK);
  WqMDStreamReport report;
  std::memcpy(&report, buffer.data(), sizeof(report));
  EXPECT_EQ(report.state, WQMD_STATE_STOPPED);
  EXPECT_EQ(report.position, 0u);
  EXPECT_EQ(report.storedMs, 5000u);
  EXPECT_EQ(report.eofMark, 1u);
  EXPECT_EQ(report.reason, WQMD_REASON_TERMINATED);
  EXPECT_EQ(report.reserved, 0u);
  // A buffer larger than the report is cleared to its end, so no old bytes stay behind the
  // structure.
  for (size_t i = sizeof(report); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << i;
}

TEST_F(StreamTableTest, PlayParametersTakeUpToFourLittleEndianBytes) {
  uint32_t id = Open();
  EXPECT_EQ(Stream(id).playCount, 1u);
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t expected;
  };
  // The cases run in order on one stream, and each must replace the whole value: the lone byte 5
  // follows 0x04030201, so the result 5 shows that the upper bytes are cleared. No bytes at all
  // give 0, and bytes past the fourth are ignored.
  const Case cases[] = {
      {{0x03, 0x00}, 3},
      {{}, 0},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0x04030201},
      {{0x05}, 5},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(WqMDSetPlayParameters(id, c.bytes.data(), Size(c.bytes)), WQMD_OK);
    EXPECT_EQ(Stream(id).playCount, c.expected);
  }
  // Sets the state by hand, with no player involved, because the refusal depends on the stream's
  // state; the count 5 from the last case must survive it.
  Stream(id).state = WQMD_STATE_PLAYING;
  uint8_t seven[4] = {7, 0, 0, 0};
  EXPECT_EQ(WqMDSetPlayParameters(id, seven, 4), WQMD_ERR_BUSY);
  EXPECT_EQ(Stream(id).playCount, 5u);
  Stream(id).state = WQMD_STATE_STOPPED;
  EXPECT_EQ(WqMDSetPlayParameters(id, seven, 4), WQMD_OK);
  EXPECT_EQ(Stream(id).playCount, 7u);
}

TEST_F(StreamTableTest, TerminateOfAStreamNotPlayingGivesItsLastPosition) {
  uint32_t id = Open();
  uint32_t position = 99;
  EXPECT_EQ(WqMDTerminatePlay(id, &position), WQMD_OK);
  EXPECT_EQ(position, 0u);
  ASSERT_EQ(StreamSetReport(&engine->streams, 0, WQMD_STATE_STOPPED, WQMD_REASON_TERMINATED, 4321), WQMD_OK);
  EXPECT_EQ(WqMDTerminatePlay(id, &position), WQMD_OK);
  // Terminate hands back the recorded position of a stopped stream, whereas its report shows
  // position 0 in that state.
  EXPECT_EQ(position, 4321u);
  EXPECT_EQ(Stream(id).state, WQMD_STATE_STOPPED);
}

TEST_F(StreamTableTest, EofMarkIsSetOnceAndStays) {
  uint32_t id = Open();
  EXPECT_EQ(WqMDSetEOFMark(id), WQMD_OK);
  EXPECT_EQ(WqMDSetEOFMark(id), WQMD_OK);
  EXPECT_EQ(Stream(id).eofMark, 1u);
}

// Identifiers that name no stream: 0, one never handed out, one closed.
TEST_F(StreamTableTest, UnknownIdentifiers) {
  uint32_t closed = Open();
  ASSERT_EQ(WqMDClose(closed), WQMD_OK);
  for (uint32_t id : {0u, closed, 55u}) {
    SCOPED_TRACE(id);
    uint8_t count[4] = {2, 0, 0, 0};
    uint32_t position = 99;
    uint8_t report[24];
    std::memset(report, 0xAA, sizeof(report));
    uint32_t consumed = 99;
    uint8_t bytes[8] = {'W', 'Q', 3, 0, 0, 0, 0, 0};
    // Closing an unknown stream counts as success, unlike the other calls here.
    EXPECT_EQ(WqMDClose(id), WQMD_OK);
    EXPECT_EQ(WqMDSetPlayParameters(id, count, 4), WQMD_ERR_NO_STREAM);
    EXPECT_EQ(WqMDSetEOFMark(id), WQMD_ERR_NO_STREAM);
    EXPECT_EQ(WqMDTerminatePlay(id, &position), WQMD_ERR_NO_STREAM);
    // Out arguments differ on this error: the position is left alone, while the report buffer is
    // cleared and the consumed count set to 0.
    EXPECT_EQ(position, 99u);
    EXPECT_EQ(WqMDGetReport(id, report, sizeof(report)), WQMD_ERR_NO_STREAM);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[23], 0);
    EXPECT_EQ(WqMDInputStream(id, bytes, sizeof(bytes), &consumed), WQMD_ERR_NO_STREAM);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, bytes, sizeof(bytes)), WQMD_ERR_NO_STREAM);
  }
}

// Null pointers from the host: nothing is written where no buffer was given,
// and the call still does its work.
TEST_F(StreamTableTest, NullOutArgumentsAreNotWritten) {
  // The caller gets no identifier back, but the stream exists; on a fresh engine it must be number
  // 1, which the rest of the test relies on.
  EXPECT_EQ(WqMDOpen(nullptr), WQMD_OK);
  EXPECT_EQ(StreamFind(&engine->streams, 1), 0);
  EXPECT_EQ(WqMDTerminatePlay(1, nullptr), WQMD_OK);
  EXPECT_EQ(WqMDGetReport(1, nullptr, 24), WQMD_OK);
  EXPECT_EQ(WqMDSetPlayParameters(1, nullptr, 4), WQMD_OK);
  // The count went from its default of 1 to 0: a null pointer is treated as no bytes despite the
  // length of 4.
  EXPECT_EQ(Stream(1).playCount, 0u);
  Bytes header = FileHeader();
  EXPECT_EQ(WqMDInputStream(1, header.data(), Size(header), nullptr), WQMD_OK);
  EXPECT_EQ(Stream(1).headerSkipped, 1u);
}

// Does not build on StoreTest, whose tests need a running engine; here the engine pointer must be
// null.
class NoEngineTest : public ::testing::Test {
 protected:
  // Attaches the simulated process, then shuts down whatever engine is there. If the pointer were
  // still set, the fatal assertion would keep the test body from running.
  void SetUp() override {
    WqSimActivate();
    WqSimProcessAttach();
    WqMDShutDown();
    ASSERT_EQ(engine, nullptr);
  }
};

TEST_F(NoEngineTest, EveryStreamEntryPointAnswersNotStarted) {
  uint32_t id = 77;
  uint32_t position = 99;
  uint32_t consumed = 99;
  uint8_t buffer[24];
  std::memset(buffer, 0xAA, sizeof(buffer));
  uint8_t bytes[4] = {1, 0, 0, 0};
  EXPECT_EQ(WqMDOpen(&id), WQMD_ERR_NOT_STARTED);
  // Without an engine the identifier is not touched, while a refused open on a running engine sets
  // it to 0.
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(WqMDClose(1), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(WqMDSetPlayParameters(1, bytes, 4), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(WqMDSetEOFMark(1), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(WqMDTerminatePlay(1, &position), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(position, 99u);
  EXPECT_EQ(WqMDGetReport(1, buffer, sizeof(buffer)), WQMD_ERR_NOT_STARTED);
  // The report buffer is cleared even though there is no engine to report on.
  for (uint8_t byte : buffer) EXPECT_EQ(byte, 0);
  EXPECT_EQ(WqMDInputStream(1, bytes, 4, &consumed), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(WqMDInputSegment(1, WQMD_REC_MUSIC, bytes, 4), WQMD_ERR_NOT_STARTED);
}

}  // namespace
}  // namespace wqmd::test

namespace wqmd::test {
namespace {

// The stop steps and the play position reach the player.
class PlayingStreamTest : public StoreTest {
 protected:
  // Stores 20 notes, keys 40 to 59, of 500 ms each, which makes 10000 ms, and marks the end before
  // starting the play. With holdDevice the stream takes the device first, so that a test can watch
  // it being given up.
  uint32_t StartLongStream(bool holdDevice = false) {
    uint32_t id = Open();
    Bytes block;
    for (uint8_t key = 40; key < 60; ++key) block = Concat({block, NoteSubBlock(key)});
    FeedAll(id, Concat({FileHeader(), MusicRecord(Concat({block, EndSubBlock()}))}));
    EXPECT_EQ(WqMDSetEOFMark(id), WQMD_OK);
    if (holdDevice) {
      EXPECT_EQ(WqMDGetDevice(id), WQMD_OK);
    }
    EXPECT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
    return id;
  }
  // Moves the simulated clock in steps of 10 ms and calls the heartbeat after each, so the player
  // gets regular turns. A time that is not a multiple of 10 is rounded up.
  void Run(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 10) {
      WqSimAdvance(10);
      WqMDHeartbeat();
    }
  }
  WqMDStreamReport Report(uint32_t id) {
    WqMDStreamReport report{};
    EXPECT_EQ(WqMDGetReport(id, &report, sizeof(report)), WQMD_OK);
    return report;
  }
};

TEST_F(PlayingStreamTest, ReportAndTerminateFollowThePlay) {
  uint32_t id = StartLongStream();
  // 3000 of 10000 ms leave the play well short of its end, so the stop below comes from terminate
  // and not from the stream running out.
  Run(3000);
  WqMDPlayerStatus status{};
  ASSERT_EQ(WqMDStatus(&status, sizeof(status)), WQMD_OK);
  ASSERT_EQ(status.playing, 1u);
  WqMDStreamReport report = Report(id);
  EXPECT_EQ(report.state, WQMD_STATE_PLAYING);
  EXPECT_GT(report.position, 0u);
  // No Run lies between the status, the report and the terminate, so their positions can be
  // compared for equality.
  EXPECT_EQ(report.position, status.position);
  EXPECT_EQ(report.storedMs, 10000u);

  uint32_t position = 0;
  ASSERT_EQ(WqMDTerminatePlay(id, &position), WQMD_OK);
  EXPECT_EQ(position, status.position);
  EXPECT_EQ(engine->player.state.playing, 0u);
  report = Report(id);
  EXPECT_EQ(report.state, WQMD_STATE_STOPPED);
  EXPECT_EQ(report.reason, WQMD_REASON_TERMINATED);
  // Once stopped, the report drops back to position 0; the place where the play ended was returned
  // by terminate.
  EXPECT_EQ(report.position, 0u);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
}

TEST_F(PlayingStreamTest, CloseStopsThePlayAndGivesUpTheDevice) {
  uint32_t id = StartLongStream(true);
  ASSERT_EQ(engine->player.deviceHolder, id);
  Run(1000);
  ASSERT_EQ(engine->player.state.playing, 1u);
  // Closes in the middle of a play without a terminate first, so the close itself has to stop the
  // player and release the device.
  ASSERT_EQ(WqMDClose(id), WQMD_OK);
  EXPECT_EQ(engine->player.state.playing, 0u);
  EXPECT_EQ(engine->player.deviceHolder, 0u);
  EXPECT_EQ(StreamFind(&engine->streams, id), -1);
  // Keeps the heartbeat going after the stream is gone, to show that the player copes without it
  // and leaves no output open.
  Run(100);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
}

}  // namespace
}  // namespace wqmd::test
