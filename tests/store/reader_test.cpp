/*
 * Checks the reader that turns a stream's stored music records into MIDI events with delays in
 * milliseconds. A test stores records through the public calls, opens a reader on the stream id
 * and pulls events until a status other than WQMD_OK says why it stopped: data still to come, end
 * of the stream, or damage. The store and the reader share the engine's stream table, so music
 * added after the open is seen by the next pull, and some tests alter stored bytes there to
 * provoke failures.
 */
#include <vector>

#include "store/reader.h"
#include "store_fixture.h"

namespace wqmd::test {
namespace {

// Packs the first byte lowest, the layout of MidiEvent::message: 90 40 64 hex becomes 0x00644090.
uint32_t Message(const Bytes& bytes) {
  uint32_t packed = 0;
  for (size_t i = 0; i < bytes.size() && i < 4; ++i) packed |= uint32_t{bytes[i]} << (8 * i);
  return packed;
}

class ReaderTest : public StoreTest {
 protected:
  void TearDown() override {
    // The reader is closed while the engine's stream table still exists. This also runs when
    // reader_ was never opened or is already closed.
    ReaderClose(&engine->streams, &reader_);
    StoreTest::TearDown();
  }
  void OpenReader(uint32_t id) { ASSERT_EQ(ReaderOpen(&engine->streams, id, &reader_), WQMD_OK); }
  uint32_t Next(MidiEvent* event) { return ReaderNextEvent(&engine->streams, &reader_, event); }
  // Every event up to the first status that is not WQMD_OK.
  std::vector<MidiEvent> Drain(uint32_t* statusOut) {
    std::vector<MidiEvent> events;
    MidiEvent event{};
    uint32_t status;
    while ((status = Next(&event)) == WQMD_OK) {
      EXPECT_EQ(event.counts, 1u);
      events.push_back(event);
      // Stops a reader that never ends. The status is then still WQMD_OK, so the caller's check of
      // it fails.
      if (events.size() > 100000) break;
    }
    *statusOut = status;
    return events;
  }
  // Stores one music record directly, with no file header or record framing supplied by the test.
  void Segment(uint32_t id, const Bytes& payload) {
    ASSERT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, payload.data(), Size(payload)), WQMD_OK);
  }

  StreamReader reader_{};
};

TEST_F(ReaderTest, EmptyStreamWaitsUntilItIsDeclaredComplete) {
  uint32_t id = Open();
  OpenReader(id);
  MidiEvent event{};
  EXPECT_EQ(Next(&event), WQMD_ST_NO_DATA);
  EXPECT_EQ(Next(&event), WQMD_ST_NO_DATA);
  ASSERT_EQ(WqMDSetEOFMark(id), WQMD_OK);
  EXPECT_EQ(Next(&event), WQMD_ST_END_OF_STREAM);
  EXPECT_EQ(Next(&event), WQMD_ST_END_OF_STREAM);
}

TEST_F(ReaderTest, WaitingReaderPicksUpMusicStoredLater) {
  uint32_t id = Open();
  FeedAll(id, Concat({FileHeader(), MusicRecord(NoteSubBlock(60))}));
  OpenReader(id);
  uint32_t status = 0;
  std::vector<MidiEvent> events = Drain(&status);
  EXPECT_EQ(status, WQMD_ST_NO_DATA);
  ASSERT_EQ(events.size(), 2u);

  // At the default tempo 120 ticks last 500 ms, so a delay of 240 ticks is reported as 1000.
  FeedAll(id, MusicRecord(NoteSubBlock(64, 240)));
  MidiEvent event{};
  ASSERT_EQ(Next(&event), WQMD_OK);
  EXPECT_EQ(event.delay, 1000u);
  EXPECT_EQ(event.message, Message(NoteOn(0, 64, 100)));
  EXPECT_EQ(event.counts, 1u);
}

TEST_F(ReaderTest, EventsContinueAcrossTheBlockBoundary) {
  uint32_t id = Open();
  // The two records do not fit one block together, so the second opens a new block and the reader
  // must change blocks between events 2 and 3.
  Segment(id, PaddedBlock(27000, NoteSubBlock(60)));
  Segment(id, PaddedBlock(20000, Concat({NoteSubBlock(62, 120), EndSubBlock()})));
  ASSERT_EQ(Stream(id).blockCount, 2u);
  OpenReader(id);
  uint32_t status = 0;
  std::vector<MidiEvent> events = Drain(&status);
  EXPECT_EQ(status, WQMD_ST_END_OF_STREAM);
  ASSERT_EQ(events.size(), 4u);
  const uint32_t delays[] = {0, 500, 500, 500};
  const uint32_t messages[] = {Message(NoteOn(0, 60, 100)), Message(NoteOff(0, 60)), Message(NoteOn(0, 62, 100)),
                               Message(NoteOff(0, 62))};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].delay, delays[i]) << i;
    EXPECT_EQ(events[i].message, messages[i]) << i;
  }
  // The payloads were read in place from the store.
  EXPECT_EQ(reader_.blockIndex, 1u);
}

// The play count is taken at open; 0 and 1 both play once.
TEST_F(ReaderTest, PlayCountRepeatsFromTheFirstRecord) {
  const Bytes tempo = SubBlock(1, HeaderEntry(3, 60));  // halves the speed of what follows
  for (uint32_t playCount : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(playCount);
    uint32_t id = Open();
    uint8_t parameters[4] = {static_cast<uint8_t>(playCount), 0, 0, 0};
    ASSERT_EQ(WqMDSetPlayParameters(id, parameters, 4), WQMD_OK);
    FeedAll(id, Concat({FileHeader(), MusicRecord(NoteSubBlock(60)),
                        MusicRecord(Concat({tempo, NoteSubBlock(62), EndSubBlock()}))}));
    ASSERT_EQ(WqMDSetEOFMark(id), WQMD_OK);
    OpenReader(id);
    // Changed after the open, so a reader that looked at the count again would play five passes.
    uint8_t five[4] = {5, 0, 0, 0};
    ASSERT_EQ(WqMDSetPlayParameters(id, five, 4), WQMD_OK);

    uint32_t status = 0;
    std::vector<MidiEvent> events = Drain(&status);
    EXPECT_EQ(status, WQMD_ST_END_OF_STREAM);
    uint32_t passes = playCount < 2 ? 1 : playCount;
    ASSERT_EQ(events.size(), 4u * passes);
    // A pass is four events, so three passes give 12. A tempo of 60 carried into the second pass
    // would make event 5 wait 1000 ms.
    for (uint32_t pass = 0; pass < passes; ++pass) {
      // Each pass begins at the default tempo again.
      EXPECT_EQ(events[4 * pass + 1].delay, 500u);
      EXPECT_EQ(events[4 * pass + 3].delay, 1000u);
      EXPECT_EQ(events[4 * pass].message, Message(NoteOn(0, 60, 100)));
    }
    MidiEvent event{};
    EXPECT_EQ(Next(&event), WQMD_ST_END_OF_STREAM);
    ReaderClose(&engine->streams, &reader_);
    ASSERT_EQ(WqMDClose(id), WQMD_OK);
  }
}

TEST_F(ReaderTest, DamagedStoredRecordIsReportedWithoutMoving) {
  uint32_t id = Open();
  Segment(id, NoteSubBlock(60));
  OpenReader(id);
  SegmentBlock& block = Stream(id).blocks[0];
  const uint16_t used = block.blockUsed;

  MidiEvent event{};
  block.blockData[1] = static_cast<uint8_t>(block.blockData[1] + 1);  // length runs past the filled part
  EXPECT_EQ(Next(&event), WQMD_ERR_NOT_PLAYING);
  // The offset still points at the record, which is why the same read succeeds once the bytes are
  // restored.
  EXPECT_EQ(reader_.blockOffset, 0u);
  block.blockData[1] = static_cast<uint8_t>(block.blockData[1] - 1);
  block.blockUsed = 2;  // not even a record header
  EXPECT_EQ(Next(&event), WQMD_ERR_NOT_PLAYING);
  block.blockUsed = used;
  EXPECT_EQ(Next(&event), WQMD_OK);
  EXPECT_EQ(event.message, Message(NoteOn(0, 60, 100)));
}

TEST_F(ReaderTest, DecoderFailureKeepsTheRecordPending) {
  uint32_t id = Open();
  Segment(id, NoteSubBlock(60));
  // Stored as is: the store does not look into payloads after measuring.
  Segment(id, PaddedBlock(20, NoteSubBlock(62)));
  // Skips the first payload, the two 3-byte record headers and one byte of the sub-block.
  Stream(id).blocks[0].blockData[Size(NoteSubBlock(60)) + 3 + 3 + 1] = 0x07;  // kind of the second record's sub-block
  OpenReader(id);
  uint32_t status = 0;
  EXPECT_EQ(Drain(&status).size(), 2u);
  EXPECT_EQ(status, WQMD_ERR_CORRUPT);
  EXPECT_EQ(reader_.recordPending, 1u);
}

TEST_F(ReaderTest, OpenFailures) {
  StreamReader reader{};
  // A marker value: a failed lookup must leave the caller's reader untouched.
  reader.streamId = 1234;
  EXPECT_EQ(ReaderOpen(&engine->streams, 5, &reader), WQMD_ERR_READER_NO_STREAM);
  EXPECT_EQ(reader.streamId, 1234u);

  uint32_t id = Open();
  // Counted after the stream is open, so only what the failed open leaves behind could change it.
  uint32_t live = WqSimLiveAllocations();
  WqSimFailAllocSize(40000, 1);
  EXPECT_EQ(ReaderOpen(&engine->streams, id, &reader), WQMD_ERR_NO_MEMORY);
  EXPECT_EQ(reader.readerWorkArea, nullptr);
  ReaderClose(&engine->streams, &reader);
  EXPECT_EQ(WqSimLiveAllocations(), live);
}

}  // namespace
}  // namespace wqmd::test
