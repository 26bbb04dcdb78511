/*
 * Checks how music records get into a stream's blocks by the two input calls: WqMDInputStream
 * parses a file header and framed records out of a run of bytes, while WqMDInputSegment takes one
 * bare payload with its type. The tests open a stream, feed it, then read its table record
 * directly for block count, fill and playing time. The consumed count links successive calls,
 * since a host resends from that offset, so it is checked after full, partial and failed input.
 * The remaining tests push against block size, blocks per stream and tracked memory.
 */
#include <cstring>

#include "store_fixture.h"

namespace wqmd::test {
namespace {

using SegmentStoreTest = StoreTest;

// One beat from note-on to note-off, so storing it adds 500 ms at the default tempo.
const Bytes kOneNote = Concat({NoteSubBlock(60), EndSubBlock()});

// Presets the count to a value no test expects, so a check for 0 proves that the call wrote it and
// did not just leave it alone.
uint32_t Input(uint32_t id, const Bytes& bytes, uint32_t* consumed) {
  *consumed = 0xDEAD;
  return WqMDInputStream(id, bytes.data(), Size(bytes), consumed);
}

TEST_F(SegmentStoreTest, HeaderAloneIsConsumedAndTheNextCallStartsWithARecord) {
  uint32_t id = Open();
  uint32_t consumed = 0;
  ASSERT_EQ(Input(id, FileHeader(), &consumed), WQMD_OK);
  EXPECT_EQ(consumed, 8u);
  EXPECT_EQ(Stream(id).headerSkipped, 1u);
  // The header is only skipped; it takes no space in the blocks.
  EXPECT_EQ(Stream(id).blockCount, 0u);

  Bytes record = MusicRecord(kOneNote);
  ASSERT_EQ(Input(id, record, &consumed), WQMD_OK);
  EXPECT_EQ(consumed, Size(record));
  EXPECT_EQ(Stream(id).storedMs, 500u);
  // The 3 extra bytes are the record's length and type, which are stored in front of the payload.
  EXPECT_EQ(Stream(id).storedBytes, Size(kOneNote) + 3);
}

// Five of the eight header bytes are not taken piecemeal: the count stays 0, so the second call
// has to present the stream from its first byte again.
TEST_F(SegmentStoreTest, HeaderSplitFivePlusThree) {
  uint32_t id = Open();
  Bytes stream = Concat({FileHeader(), MusicRecord(kOneNote)});
  uint32_t consumed = 0;
  ASSERT_EQ(Input(id, Bytes(stream.begin(), stream.begin() + 5), &consumed), WQMD_OK);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(Stream(id).headerSkipped, 0u);

  ASSERT_EQ(Input(id, stream, &consumed), WQMD_OK);
  EXPECT_EQ(consumed, Size(stream));
  EXPECT_EQ(Stream(id).headerSkipped, 1u);
  EXPECT_EQ(Stream(id).storedMs, 500u);
}

TEST_F(SegmentStoreTest, OnlyWholeRecordsAreConsumed) {
  uint32_t id = Open();
  Bytes first = MusicRecord(kOneNote);
  Bytes second = MusicRecord(Concat({NoteSubBlock(62), NoteSubBlock(64)}));
  Bytes stream = Concat({FileHeader(), first, second});
  // Cuts into the second record's payload, leaving the header and the first record whole.
  uint32_t cut = Size(stream) - 4;

  uint32_t consumed = 0;
  ASSERT_EQ(Input(id, Bytes(stream.begin(), stream.begin() + cut), &consumed), WQMD_OK);
  EXPECT_EQ(consumed, 8 + Size(first));
  EXPECT_EQ(Stream(id).storedMs, 500u);

  // Resumes at the reported offset. The slice is built before Input overwrites consumed, so the
  // old count is still the one used here.
  ASSERT_EQ(Input(id, Bytes(stream.begin() + consumed, stream.end()), &consumed), WQMD_OK);
  EXPECT_EQ(consumed, Size(second));
  // The second record holds two notes of 500 ms each, so the total goes from 500 to 1500.
  EXPECT_EQ(Stream(id).storedMs, 1500u);
  EXPECT_EQ(Stream(id).storedBytes, Size(first) + Size(second));
}

TEST_F(SegmentStoreTest, RecordsOtherThanMusicArePassedOver) {
  uint32_t id = Open();
  // Mixes one-byte, empty and long records around a single music record; the long one of 600 bytes
  // shows that a payload is skipped by its length and not scanned for records.
  Bytes stream = Concat({FileHeader(), ShortRecord(11), EmptyRecord(), LongRecord(11, {1, 2, 3}),
                         LongRecord(200, Bytes(600, 0x55)), MusicRecord(kOneNote), ShortRecord(11)});
  FeedAll(id, stream);
  EXPECT_EQ(Stream(id).blockCount, 1u);
  EXPECT_EQ(Stream(id).blocks[0].blockUsed, Size(kOneNote) + 3);
  EXPECT_EQ(Stream(id).storedMs, 500u);

  uint8_t data[3] = {1, 2, 3};
  // A segment of another type is accepted with WQMD_OK but leaves the block as it was.
  EXPECT_EQ(WqMDInputSegment(id, 11, data, 3), WQMD_OK);
  EXPECT_EQ(Stream(id).blocks[0].blockUsed, Size(kOneNote) + 3);
}

TEST_F(SegmentStoreTest, StoredRecordHasBigEndianLengthAndType) {
  uint32_t id = Open();
  Bytes payload = PaddedBlock(300, NoteSubBlock(60));
  ASSERT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, payload.data(), Size(payload)), WQMD_OK);
  const SegmentBlock& block = Stream(id).blocks[0];
  // The payload length 300 is 0x012C, hence the bytes 01 2C, followed by type 0x3E; 3 + 300 gives
  // 303 bytes used.
  EXPECT_EQ(block.blockUsed, 303);
  EXPECT_EQ(block.blockSize, 40000);
  EXPECT_EQ(block.blockMs, 500u);
  EXPECT_EQ(block.blockData[0], 0x01);
  EXPECT_EQ(block.blockData[1], 0x2C);
  EXPECT_EQ(block.blockData[2], 0x3E);
  EXPECT_EQ(std::memcmp(block.blockData + 3, payload.data(), payload.size()), 0);
}

// A record goes into the last block only when it and one more byte fit.
TEST_F(SegmentStoreTest, PackingKeepsOneByteSpare) {
  uint32_t id = Open();
  // With 3 bytes of framing the sizes are 20003, 19993 and 13. The first two share a block at
  // 39996; adding 13 would make 40009, so the third opens a new block.
  for (uint32_t size : {20000u, 19990u, 10u}) {
    Bytes payload = PaddedBlock(size);
    ASSERT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, payload.data(), size), WQMD_OK) << size;
  }
  const StreamRecord& stream = Stream(id);
  ASSERT_EQ(stream.blockCount, 2u);
  EXPECT_EQ(stream.blocks[0].blockUsed, 39996);
  EXPECT_EQ(stream.blocks[1].blockUsed, 13);
  EXPECT_EQ(stream.storedBytes, 20003u + 19993u + 13u);
}

TEST_F(SegmentStoreTest, FortyFirstBlockIsRefused) {
  uint32_t id = Open();
  // Two of these never share a block: 20003 + 20000 + 4 > 40000.
  Bytes payload = PaddedBlock(20000, NoteSubBlock(60));
  // Each pass fills one block, so the loop ends with the stream at its full block count.
  for (uint32_t i = 0; i < kBlockCapacity; ++i) {
    ASSERT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, payload.data(), Size(payload)), WQMD_OK) << i;
  }
  EXPECT_EQ(Stream(id).blockCount, 40u);
  EXPECT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, payload.data(), Size(payload)), WQMD_ERR_STREAM_FULL);
  EXPECT_EQ(Stream(id).storedMs, 40u * 500);

  uint32_t consumed = 0;
  Bytes more = Concat({ShortRecord(11), MusicRecord(payload)});
  EXPECT_EQ(Input(id, Concat({FileHeader(), more}), &consumed), WQMD_ERR_STREAM_FULL);
  // The header and the one-byte short record precede the refused music record and still count as
  // consumed, even though the call fails.
  EXPECT_EQ(consumed, 8u + 1);
  EXPECT_EQ(Stream(id).storedMs, 40u * 500);
  EXPECT_EQ(Stream(id).blockCount, 40u);
}

// The 200 tracked blocks of the engine run out before the blocks of five
// large streams do; a stream closed gives its blocks to the others.
TEST_F(SegmentStoreTest, TrackedBlocksRunOutAcrossStreams) {
  Bytes payload = PaddedBlock(20000, NoteSubBlock(60));
  // Stores payloads until one is refused and returns that status. Each payload needs a block of
  // its own, so the number of successes is the number of blocks added.
  auto fill = [&](uint32_t id) {
    uint32_t status;
    while ((status = WqMDInputSegment(id, WQMD_REC_MUSIC, payload.data(), Size(payload))) == WQMD_OK) {
    }
    return status;
  };
  uint32_t ids[5];
  for (uint32_t& id : ids) id = Open();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fill(ids[i]), WQMD_ERR_STREAM_FULL);
    EXPECT_EQ(Stream(ids[i]).blockCount, 40u);
  }
  // Work buffer, stream table and two blocks per stream are tracked too.
  EXPECT_EQ(fill(ids[4]), WQMD_ERR_NO_MEMORY);
  // With 200 slots this is 200 - 2 - 10 - 160 = 28 blocks for the fifth stream, short of its own
  // limit of 40.
  const uint32_t left = kAllocSlotCount - 2 - 5 * 2 - 4 * 40;
  EXPECT_EQ(Stream(ids[4]).blockCount, left);
  EXPECT_EQ(Stream(ids[4]).storedMs, left * 500);

  ASSERT_EQ(WqMDClose(ids[0]), WQMD_OK);
  // The closed stream held 40 data blocks, more than the 12 the fifth one still lacks, so this
  // time its own limit stops it.
  EXPECT_EQ(fill(ids[4]), WQMD_ERR_STREAM_FULL);
  EXPECT_EQ(Stream(ids[4]).storedMs, 40u * 500);
}

TEST_F(SegmentStoreTest, BlockWithoutMemoryKeepsWhatWasStored) {
  uint32_t id = Open();
  Bytes first = PaddedBlock(27000, NoteSubBlock(60));
  Bytes second = PaddedBlock(20000, NoteSubBlock(62));
  ASSERT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, first.data(), Size(first)), WQMD_OK);
  // The second payload cannot join the first, as 27003 + 20003 exceeds 40000, so storing it asks
  // for a new block, and that one allocation is made to fail.
  WqSimFailAllocSize(40000, 1);
  EXPECT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, second.data(), Size(second)), WQMD_ERR_NO_MEMORY);
  EXPECT_EQ(Stream(id).blockCount, 1u);
  EXPECT_EQ(Stream(id).storedMs, 500u);
  EXPECT_EQ(Stream(id).storedBytes, 27003u);
  // The same payload succeeds on retry, which shows that the failed attempt left the stream
  // usable.
  ASSERT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, second.data(), Size(second)), WQMD_OK);
  EXPECT_EQ(Stream(id).blockCount, 2u);
}

TEST_F(SegmentStoreTest, PayloadLargerThanABlockIsRefusedBySegmentInput) {
  uint32_t id = Open();
  Bytes big(kLargestStoredPayload + 1, 0x02);
  EXPECT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, big.data(), Size(big)), WQMD_ERR_RECORD_TOO_BIG);
  // A length over 16 bits must be refused too: cut to 16 bits, 70000 would become 4464 and look
  // like a payload that fits.
  Bytes huge(70000, 0x02);
  EXPECT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, huge.data(), Size(huge)), WQMD_ERR_RECORD_TOO_BIG);
  EXPECT_EQ(Stream(id).blockCount, 0u);
  // The refused payload did not start the measuring decoder.
  EXPECT_EQ(Stream(id).measureDecoder.started, 0u);
}

TEST_F(SegmentStoreTest, NothingIsTakenOnceTheStreamIsComplete) {
  uint32_t id = Open();
  ASSERT_EQ(WqMDSetEOFMark(id), WQMD_OK);
  uint32_t consumed = 0;
  // After the end mark the two calls differ: stream input reports success with nothing consumed,
  // while segment input returns an error.
  EXPECT_EQ(Input(id, Concat({FileHeader(), MusicRecord(kOneNote)}), &consumed), WQMD_OK);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(Stream(id).headerSkipped, 0u);
  EXPECT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, kOneNote.data(), Size(kOneNote)), WQMD_ERR_STREAM_ENDED);
  EXPECT_EQ(Stream(id).blockCount, 0u);
}

TEST_F(SegmentStoreTest, NoDataIsNoWork) {
  uint32_t id = Open();
  uint32_t consumed = 99;
  // A null pointer counts as no data even with a length of 100, and the count is still reset from
  // 99 to 0.
  EXPECT_EQ(WqMDInputStream(id, nullptr, 100, &consumed), WQMD_OK);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(WqMDInputStream(id, kOneNote.data(), 0, &consumed), WQMD_OK);
  EXPECT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, nullptr, 10), WQMD_OK);
  EXPECT_EQ(WqMDInputSegment(id, WQMD_REC_MUSIC, kOneNote.data(), 0), WQMD_OK);
  EXPECT_EQ(Stream(id).headerSkipped, 0u);
  EXPECT_EQ(Stream(id).blockCount, 0u);
}

// On a failure the count covers everything before the failing record, so a
// host that resends from there stores nothing twice and never has its
// header read as a record.
TEST_F(SegmentStoreTest, FailureCountsTheBytesBeforeTheFailingRecord) {
  const Bytes bad = {0x00, 0x07, 0x00, 0x00};  // a sub-block of unknown kind
  struct Case {
    const char* name;
    Bytes before;
    uint32_t status;
  };
  const Case cases[] = {
      {"first record", {}, WQMD_ERR_CORRUPT},
      {"after music and other records", Concat({MusicRecord(kOneNote), ShortRecord(11), EmptyRecord()}),
       WQMD_ERR_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t id = Open();
    // A good record follows the bad one, so the byte checks also show that input stops at the
    // failure and does not skip ahead.
    Bytes stream = Concat({FileHeader(), c.before, MusicRecord(bad), MusicRecord(kOneNote)});
    uint32_t consumed = 0;
    uint32_t stored = 0;
    EXPECT_EQ(Input(id, stream, &consumed), c.status);
    EXPECT_EQ(consumed, 8 + Size(c.before));
    EXPECT_EQ(Stream(id).headerSkipped, 1u);
    stored = Stream(id).storedBytes;

    Bytes rest(stream.begin() + consumed, stream.end());
    // Resending from the offset starts at the bad record: the same error comes back, nothing is
    // consumed and the stored bytes do not grow.
    EXPECT_EQ(Input(id, rest, &consumed), c.status);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(Stream(id).storedBytes, stored);
    ASSERT_EQ(WqMDClose(id), WQMD_OK);
  }
}

// Two payload bytes are too few for the measuring step, whose own status is passed on to the
// caller; the header before the record still counts as consumed.
TEST_F(SegmentStoreTest, ShortFirstMusicPayloadIsRefusedByTheMeasurement) {
  uint32_t id = Open();
  uint32_t consumed = 0;
  EXPECT_EQ(Input(id, Concat({FileHeader(), MusicRecord({0x00, 0x03})}), &consumed), WQMD_ST_NEED_BLOCK);
  EXPECT_EQ(consumed, 8u);
  EXPECT_EQ(Stream(id).blockCount, 0u);
}

}  // namespace
}  // namespace wqmd::test
