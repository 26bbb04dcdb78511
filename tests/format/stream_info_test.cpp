/*
 * Measures the playing time of whole streams with WqMDGetStreamInfo and compares it with times
 * worked out by hand, or, for compressed music, with the same music stored plain. Streams are put
 * together from records and sub-blocks, and Info passes them on with their size. The measuring
 * takes memory from the engine's tracked table, so the fixture's engine must be up. Failures must
 * leave a time of 0, which is why those tests start ms at 99. The auxiliary decoder also runs the
 * plain and compressed streams and must arrive at the same time.
 */
#include <gtest/gtest.h>

#include "format_fixture.h"

namespace wqmd::test {
namespace {

uint32_t Info(const Bytes& stream, uint32_t* ms) {
  return WqMDGetStreamInfo(stream.data(), static_cast<uint32_t>(stream.size()), ms);
}

using StreamInfoTest = FormatTest;

// A null stream is accepted only with size 0. The result pointer may be null too, in which case
// just the status is given.
TEST_F(StreamInfoTest, EmptyStreams) {
  uint32_t ms = 7;
  EXPECT_EQ(WqMDGetStreamInfo(nullptr, 0, &ms), WQMD_OK);
  EXPECT_EQ(ms, 0u);
  ms = 7;
  EXPECT_EQ(Info(FileHeader(), &ms), WQMD_OK);
  EXPECT_EQ(ms, 0u);
  EXPECT_EQ(WqMDGetStreamInfo(nullptr, 10, &ms), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(Info(StreamOf({MusicRecord(BeatsSubBlock(2))}), nullptr), WQMD_OK);
}

TEST_F(StreamInfoTest, TempoSixtyExample) {
  // At 120 ticks a beat and tempo 60, a beat lasts 1000 ms. Four events, each 120 ticks after the
  // one before, make 4 x 1000 = 4000 ms.
  Bytes events;
  for (int i = 0; i < 4; ++i) events = Concat({events, Event(120, NoteOn(0, 60, 1))});
  const Bytes stream = StreamOf({MusicRecord(Concat({HeaderSubBlock(120, 60), SubBlock(2, events)})),
                                 MusicRecord(EndSubBlock())});
  uint32_t ms = 0;
  ASSERT_EQ(Info(stream, &ms), WQMD_OK);
  EXPECT_EQ(ms, 4000u);
}

// A long stream goes through the 36000-byte buffer many times; records of
// other types, empty records and a cut-off last record add nothing.
TEST_F(StreamInfoTest, LongStreamWithOtherRecords) {
  Bytes block;
  for (int i = 0; i < 20; ++i) block = Concat({block, BeatsSubBlock(63)});  // 20 x 63 beats
  std::vector<Bytes> records;
  for (int i = 0; i < 20; ++i) {
    records.push_back(MusicRecord(block));
    records.push_back(EmptyRecord());
    // The filler grows from 0 to 5700 bytes, so record boundaries fall at changing places in the
    // buffer.
    records.push_back(LongRecord(5, Bytes(i * 300, 0x90)));
    records.push_back(ShortRecord(11));
  }
  records.push_back(Bytes{0x7F, 0xFF, 62, 0x03});  // a largest record that never completes
  const Bytes stream = StreamOf(records);
  ASSERT_GT(stream.size(), 100000u);
  uint32_t ms = 0;
  ASSERT_EQ(Info(stream, &ms), WQMD_OK);
  // No tempo is set, so a beat lasts 500 ms: 20 records x 20 sub-blocks x 63 beats x 500 ms =
  // 12,600,000 ms.
  EXPECT_EQ(ms, 20u * 20 * 63 * 500);
}

// The last stream has four good beats, 2000 ms, before its corrupt record. The time must still be
// 0, not the part measured so far.
TEST_F(StreamInfoTest, FailuresLeaveZero) {
  struct Case {
    Bytes stream;
    uint32_t status;
  };
  const Case cases[] = {
      {StreamOf({MusicRecord({0x00, 0x04, 0x03, 0x00, 0x11})}), WQMD_ERR_BAD_COMPRESSION},
      {StreamOf({MusicRecord({0x00, 0x03})}), WQMD_ST_NEED_BLOCK},
      {StreamOf({MusicRecord(BeatsSubBlock(4)), MusicRecord({0x01, 0x02, 0x83, 0x00, 0x03})}), WQMD_ERR_CORRUPT},
  };
  for (const Case& c : cases) {
    uint32_t ms = 99;
    EXPECT_EQ(Info(c.stream, &ms), c.status);
    EXPECT_EQ(ms, 0u);
  }
}

TEST_F(StreamInfoTest, OutOfMemoryReleasesWhatWasTaken) {
  const Bytes stream = StreamOf({MusicRecord(BeatsSubBlock(2))});
  // The measurement asks for a block of each of these sizes. Whichever one is refused, the table
  // must end with as many blocks in use as before the call.
  for (uint32_t size : {36000u, 40000u}) {
    const uint32_t blocks = engine->allocTable.blocksInUse;
    WqSimFailAllocSize(size, 1);
    uint32_t ms = 99;
    EXPECT_EQ(Info(stream, &ms), WQMD_ERR_NO_MEMORY) << size;
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(engine->allocTable.blocksInUse, blocks);
  }
  // Each refusal was for one request only, so the same stream now measures: 2 beats x 500 ms.
  uint32_t ms = 0;
  EXPECT_EQ(Info(stream, &ms), WQMD_OK);
  EXPECT_EQ(ms, 1000u);
}

// The same music, plain and compressed, measures and decodes alike.
TEST_F(StreamInfoTest, CompressedAndPlainAgree) {
  const std::vector<Bytes> blocks = {
      Concat({HeaderSubBlock(96, 133), BeatsSubBlock(63, 1), BeatsSubBlock(50, 2)}),
      Concat({EventsSubBlock({Event(77777, Control(0, 7, 1)), Event(5, Program(3, 3))}), HeaderSubBlock(480, 70)}),
      Concat({BeatsSubBlock(10, 4), EndSubBlock()}),
  };
  std::vector<Bytes> plain, compressed;
  for (const Bytes& block : blocks) {
    plain.push_back(MusicRecord(block));
    compressed.push_back(MusicRecord(CompressedBlock(block)));
    ASSERT_GT(compressed.back().size(), 7u);
  }
  uint32_t plainMs = 0, compressedMs = 0;
  ASSERT_EQ(Info(StreamOf(plain), &plainMs), WQMD_OK);
  ASSERT_EQ(Info(StreamOf(compressed), &compressedMs), WQMD_OK);
  // Keeps the comparison below from passing on two zeros or on a few stray events.
  EXPECT_GT(plainMs, 60000u);
  EXPECT_EQ(compressedMs, plainMs);

  for (const Bytes& stream : {StreamOf(plain), StreamOf(compressed)}) {
    WqMDRawHandle aux = nullptr;
    ASSERT_EQ(WqMDAuxOpen(&aux), WQMD_OK);
    uint32_t time = 0, consumed = 0;
    ASSERT_EQ(WqMDAuxDecode(aux, stream.data(), static_cast<uint32_t>(stream.size()), &time, &consumed), WQMD_OK);
    // Decoding stops at the end sub-block, which is the last thing here.
    EXPECT_EQ(time, plainMs);
    EXPECT_EQ(consumed, stream.size());
    WqMDAuxClose(aux);
  }

  // A compressed block whose data the codec cannot expand: its status
  // passes through unchanged.
  uint32_t ms = 99;
  const uint32_t status = Info(StreamOf({MusicRecord({0x00, 0x04, 0x02, 0x00, 1, 2, 3, 4, 5})}), &ms);
  EXPECT_NE(status, WQMD_OK);
  // The upper half 0x574C marks the codec's own status range, the same test that InCodecRange
  // makes in the codec tests.
  EXPECT_EQ(status & 0xFFFF0000u, 0x574C0000u);
  EXPECT_EQ(ms, 0u);
}

TEST_F(StreamInfoTest, NeedsTheEngine) {
  WqSimProcessDetach();
  ASSERT_EQ(engine, nullptr);
  // Taken after the detach, so that it counts only what is still allocated without an engine.
  const uint32_t live = WqSimLiveAllocations();
  uint32_t ms = 99;
  EXPECT_EQ(Info(StreamOf({MusicRecord(BeatsSubBlock(2))}), &ms), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(ms, 0u);
  EXPECT_EQ(WqSimLiveAllocations(), live);
  // Brings the engine back before the fixture's teardown runs.
  WqSimProcessAttach();
}

}  // namespace
}  // namespace wqmd::test
