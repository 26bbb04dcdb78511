/*
 * Checks how a byte stream is split into records, both by the cursor functions and by the
 * stand-alone RecordSplit and RecordHeaderSize. A parameterised table sends single records through
 * both routes and requires the same type, length and payload; further tests walk a whole stream,
 * measure bare headers and append to a cursor that collects pieces in a buffer. Throughout, 0
 * means a record was recognised and 1 that more bytes are needed. A cut-off record stays
 * unconsumed, so the caller can ask again once it has more input.
 */
#include "format/framing.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/kru_builder.h"
#include "wqmd.h"

namespace wqmd {
namespace {

using test::Bytes;

// With result 1 only consumed is compared, so type, payloadLength and payloadOffset are fillers in
// those rows.
struct FramingCase {
  const char* name;
  Bytes bytes;
  // 0 makes the cursor take the 8-byte file header first; 1 starts at a record, which the
  // stand-alone functions need too.
  uint32_t headerDone;
  uint32_t result;  // of the first CursorNextRecord
  uint32_t type;
  uint32_t payloadLength;
  int payloadOffset;  // -1: no payload
  // Counts the file header as well: with a one-byte record behind it the sum is 9, and a lone
  // header gives 8 although no record follows.
  uint32_t consumed;
};

class FramingTable : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTable, FirstRecord) {
  const FramingCase& c = GetParam();
  RecordCursor cursor;
  CursorInit(&cursor, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), c.headerDone);
  const uint8_t* payload = reinterpret_cast<const uint8_t*>(&cursor);  // poison: must be overwritten
  uint32_t type = 12345, length = 12345;
  ASSERT_EQ(CursorNextRecord(&cursor, &payload, &type, &length), c.result);
  EXPECT_EQ(CursorConsumed(&cursor), c.consumed);
  if (c.result != 0) return;
  EXPECT_EQ(type, c.type);
  EXPECT_EQ(length, c.payloadLength);
  if (c.payloadOffset < 0) {
    EXPECT_EQ(payload, nullptr);
  } else {
    EXPECT_EQ(payload, c.bytes.data() + c.payloadOffset);
  }
  // The stand-alone operations agree with the cursor on records that start at 0.
  if (c.headerDone) {
    uint32_t splitType = 0, splitLength = 0, total = 0, headerType = 0;
    const uint8_t* splitPayload = nullptr;
    ASSERT_EQ(RecordSplit(c.bytes.data(), c.consumed, &splitPayload, &splitType, &splitLength), 0u);
    EXPECT_EQ(splitType, type);
    EXPECT_EQ(splitLength, length);
    EXPECT_EQ(splitPayload, payload);
    // No record header is longer than three bytes, and shorter records pass only what they have,
    // so the total must come from the header alone.
    ASSERT_EQ(RecordHeaderSize(c.bytes.data(), 3 < c.consumed ? 3 : c.consumed, &headerType, &total), 0u);
    EXPECT_EQ(total, c.consumed);
    EXPECT_EQ(headerType, type);
    // One byte less than the whole record must give 1, so a partial payload is never handed out as
    // a record.
    EXPECT_EQ(RecordSplit(c.bytes.data(), c.consumed - 1, &splitPayload, &splitType, &splitLength), 1u);
  }
}

Bytes WithPayload(Bytes head, size_t payload) {
  head.resize(head.size() + payload, 0x11);
  return head;
}

// The top bits of the first byte choose the form. 11 is a single byte with the type in its low six
// bits: 0xCB is type 11. 10 has two header bytes: 0x85 0x4B gives length 5 + 2 * 64 = 133 and type
// 11. A clear top bit is the long form, whose length counts the type byte: 0x7F 0xFF gives 127 +
// 255 * 128 = 32767, so 32766 payload bytes. Length 0 has no type byte and is the empty record.
INSTANTIATE_TEST_SUITE_P(
    Forms, FramingTable,
    ::testing::Values(
        FramingCase{"SevenHeaderBytes", Bytes(7, 'W'), 0, 1, 0, 0, -1, 0},
        FramingCase{"ExactlyTheHeader", test::FileHeader(), 0, 1, 0, 0, -1, 8},
        FramingCase{"HeaderThenShort", test::Concat({test::FileHeader(), {0xCB}}), 0, 0, 11, 0, -1, 9},
        FramingCase{"ShortEnd", {0xCB}, 1, 0, 11, 0, -1, 1},
        FramingCase{"ShortMusic", {0xFE}, 1, 0, 62, 0, -1, 1},
        FramingCase{"Empty", {0x00, 0x00}, 1, 0, WQMD_REC_EMPTY, 0, -1, 2},
        FramingCase{"LongWithoutPayload", {0x01, 0x00, 0x3E}, 1, 0, 62, 0, -1, 3},
        FramingCase{"Middle", WithPayload({0x85, 0x0B}, 5), 1, 0, 11, 5, 2, 7},
        FramingCase{"MiddleShortByOne", WithPayload({0x85, 0x0B}, 4), 1, 1, 0, 0, -1, 0},
        FramingCase{"MiddleHighBits", WithPayload({0x85, 0x4B}, 133), 1, 0, 11, 133, 2, 135},
        FramingCase{"LargestMiddle", WithPayload({0xBF, 0xFF}, 511), 1, 0, 31, 511, 2, 513},
        FramingCase{"LargestLong", WithPayload({0x7F, 0xFF, 0x3E}, 32766), 1, 0, 62, 32766, 3, 32769},
        FramingCase{"LargestLongShortByOne", WithPayload({0x7F, 0xFF, 0x3E}, 32765), 1, 1, 0, 0, -1, 0},
        FramingCase{"LongHeaderCut", {0x05, 0x00}, 1, 1, 0, 0, -1, 0},
        FramingCase{"MiddleHeaderCut", {0x85}, 1, 1, 0, 0, -1, 0},
        FramingCase{"NothingAtAll", {}, 1, 1, 0, 0, -1, 0}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

TEST(Framing, WalksRecordsToTheEndAndThenAsksForMore) {
  const Bytes stream = test::Concat({test::FileHeader(), test::ShortRecord(11), test::EmptyRecord(),
                                     test::MusicRecord({1, 2, 3}), {0x81, 0x05, 0x77}});
  RecordCursor cursor;
  CursorInit(&cursor, stream.data(), static_cast<uint32_t>(stream.size()), 0);
  std::vector<uint32_t> types;
  const uint8_t* payload;
  uint32_t type, length;
  while (CursorNextRecord(&cursor, &payload, &type, &length) == 0) types.push_back(type);
  EXPECT_EQ(types, (std::vector<uint32_t>{11, WQMD_REC_EMPTY, 62, 5}));
  EXPECT_EQ(cursor.remaining, 0u);
  EXPECT_EQ(CursorConsumed(&cursor), stream.size());
  // Asking again at the end must keep giving 1 and leave the count alone.
  EXPECT_EQ(CursorNextRecord(&cursor, &payload, &type, &length), 1u);
  EXPECT_EQ(CursorConsumed(&cursor), stream.size());
}

TEST(Framing, HeaderSizeNeedsOnlyTheHeaderBytes) {
  struct Case {
    Bytes bytes;
    uint32_t result, type, total;
  };
  // Two bytes settle a middle record (2 + 133 = 135) and an empty one, but 0x7F 0xFF still lacks
  // its type byte and gives 1 although its length is already known.
  const Case cases[] = {
      {{}, 1, 0, 0},         {{0xFE}, 0, 62, 1},          {{0x85}, 1, 0, 0},
      {{0x85, 0x4B}, 0, 11, 135}, {{0x00, 0x00}, 0, 999, 2}, {{0x7F, 0xFF}, 1, 0, 0},
      {{0x7F, 0xFF, 0x3E}, 0, 62, 32769},
  };
  for (const Case& c : cases) {
    uint32_t type = 0, total = 0;
    EXPECT_EQ(RecordHeaderSize(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &type, &total), c.result);
    if (c.result == 0) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(total, c.total);
    }
  }
}

TEST(Framing, AccumulatingCursorCompactsBeforeAppending) {
  std::vector<uint8_t> buffer(kAccumulatingCapacity);
  RecordCursor cursor;
  CursorInitAccumulating(&cursor, buffer.data());
  const Bytes stream = test::Concat({test::FileHeader(), test::MusicRecord({7, 8}), {0x85, 0x0B, 1, 2}});
  ASSERT_EQ(CursorAppend(&cursor, stream.data(), static_cast<uint32_t>(stream.size())), stream.size());
  const uint8_t* payload;
  uint32_t type, length;
  ASSERT_EQ(CursorNextRecord(&cursor, &payload, &type, &length), 0u);
  EXPECT_EQ(type, 62u);
  EXPECT_EQ(CursorNextRecord(&cursor, &payload, &type, &length), 1u);  // middle record is 3 bytes short

  const Bytes rest{3, 4, 5};
  // The header and the music record have been read, so the append can reclaim their space in front
  // of the 4-byte tail. Pointers into the buffer taken before an append must not be used after it.
  ASSERT_EQ(CursorAppend(&cursor, rest.data(), 3), 3u);
  EXPECT_EQ(cursor.current, buffer.data());  // the unread tail moved to the start
  EXPECT_EQ(buffer[0], 0x85);
  ASSERT_EQ(CursorNextRecord(&cursor, &payload, &type, &length), 0u);
  EXPECT_EQ(type, 11u);
  EXPECT_EQ(Bytes(payload, payload + length), (Bytes{1, 2, 3, 4, 5}));
  // The count covers the whole stream and is not reset when the buffer is compacted.
  EXPECT_EQ(CursorConsumed(&cursor), stream.size() + 3);
}

TEST(Framing, AppendIntoAFullBufferTakesNothing) {
  std::vector<uint8_t> buffer(kAccumulatingCapacity);
  RecordCursor cursor;
  CursorInitAccumulating(&cursor, buffer.data());
  const Bytes big(kAccumulatingCapacity + 100, 0xC1);
  // The append takes what fits and returns that number; the caller keeps the other 100 bytes.
  // Nothing has been read yet, so compaction gains no room and the next append takes 0.
  EXPECT_EQ(CursorAppend(&cursor, big.data(), static_cast<uint32_t>(big.size())), kAccumulatingCapacity);
  EXPECT_EQ(CursorAppend(&cursor, big.data(), 10), 0u);
}

}  // namespace
}  // namespace wqmd
