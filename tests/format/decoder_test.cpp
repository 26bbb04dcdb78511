/*
 * Runs small hand-made blocks through the decoder and compares each status, delay and message with
 * a listed result. A block is loaded into the work area and walked item by item; DecoderNextEvent
 * and DecoderMeasureBlock build on that walk, and both turn ticks into milliseconds with the clock
 * in the decoder. That clock carries the unused fraction from event to event and from block to
 * block, so the order of calls on one decoder decides the delays. Tests that need an unused clock
 * call DecoderInit again or set up a decoder of their own.
 */
#include "format/decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format_fixture.h"
#include "support/kru_builder.h"
#include "wqlossless.h"
#include "wqmd.h"

namespace wqmd {
namespace {

using test::Bytes;
using test::Concat;
using test::CompressedBlock;

// The delay and message are filled in only for WQMD_OK, so any other result can be listed by its
// status alone.
struct Step {
  uint32_t status;
  uint32_t delay = 0;
  Bytes message = {};
};

bool operator==(const Step& a, const Step& b) {
  return a.status == b.status && a.delay == b.delay && a.message == b.message;
}
void PrintTo(const Step& s, std::ostream* os) {
  *os << "{" << s.status << ", " << s.delay << " ms,";
  // The stream is set back to decimal after each byte, or the delays of the following steps would
  // be printed in hex.
  for (uint8_t b : s.message) *os << " " << std::hex << int{b} << std::dec;
  *os << "}";
}

class DecoderTest : public ::testing::Test {
 protected:
  DecoderTest() : work_(kDecoderWorkAreaSize, 0xEE) { DecoderInit(&decoder_, work_.data()); }
  // Releases the decompressor that a compressed block makes the decoder create.
  ~DecoderTest() override { DecoderDestroy(&decoder_); }

  Step Next(const Bytes& block) {
    // The odd starting values show up in the step if the decoder reports WQMD_OK without writing
    // its results. All four message bytes are compared, so the decoder has to zero the ones a
    // short message doesn't use.
    uint32_t delay = 777;
    uint8_t message[4] = {9, 9, 9, 9};
    Step step{DecoderNextEvent(&decoder_, block.data(), static_cast<uint32_t>(block.size()), &delay, message)};
    if (step.status == WQMD_OK) {
      step.delay = delay;
      step.message.assign(message, message + 4);
    }
    return step;
  }
  // Calls until a status other than WQMD_OK, and then `extra` more times.
  std::vector<Step> Drain(const Bytes& block, int extra = 0) {
    std::vector<Step> steps;
    // The limit ends the test if the decoder never reports anything but WQMD_OK.
    for (int i = 0; i < 10000; ++i) {
      steps.push_back(Next(block));
      // The counter goes down only on a status other than WQMD_OK, because && skips its right side
      // otherwise. With extra = 1 the first such status is passed over and the second one ends the
      // loop; events decoded in between are listed too.
      if (steps.back().status != WQMD_OK && extra-- <= 0) break;
    }
    return steps;
  }
  uint32_t Measure(const Bytes& block, uint32_t* ms) {
    return DecoderMeasureBlock(&decoder_, block.data(), static_cast<uint32_t>(block.size()), ms);
  }

  std::vector<uint8_t> work_;
  MusicDecoder decoder_;
};

TEST_F(DecoderTest, InitSetsDefaultsAndClearsTheCache) {
  EXPECT_EQ(decoder_.clock.division, 120u);
  EXPECT_EQ(decoder_.clock.tempo, 120u);
  // The divisor is division x tempo, here 120 x 120 = 14400. A delay in milliseconds is ticks x
  // 60000 / divisor, so one tick lasts about 4.17 ms.
  EXPECT_EQ(decoder_.clock.divisor, 14400u);
  EXPECT_EQ(decoder_.data, work_.data() + 12288);
  // The table takes 2048 bytes, one for each of 128 controllers on 16 channels, and the replay
  // list begins right behind it: 240 + 2048 = 2288.
  EXPECT_EQ(decoder_.controllerTable, work_.data() + 240);
  EXPECT_EQ(decoder_.replayList, work_.data() + 2288);
  // The clearing ends with byte 9999. Byte 10000 still holds the fill value, so DecoderInit leaves
  // it alone.
  EXPECT_EQ(work_[0], 0);
  EXPECT_EQ(work_[9999], 0);
  EXPECT_EQ(work_[10000], 0xEE);
}

struct BlockCase {
  const char* name;
  Bytes block;
  std::vector<Step> steps;  // the first call's result, then one more call after the last non-OK
};

class DecoderBlocks : public DecoderTest, public ::testing::WithParamInterface<BlockCase> {};

// The one extra call shows that an error or an end is reported again when the same block is handed
// in once more.
TEST_P(DecoderBlocks, DecodesAsListed) {
  EXPECT_EQ(Drain(GetParam().block, 1), GetParam().steps);
}

// The bytes after the status count up from 1, so a message that was cut or shifted can be told
// from a right one.
Bytes Message(size_t bytes) {
  Bytes m{0xF0};
  for (size_t i = 1; i < bytes; ++i) m.push_back(static_cast<uint8_t>(i));
  return m;
}

// A sub-block is a length byte, a kind byte (1 header, 2 events, 3 end) and as many bytes as the
// length says. In the events a set high bit starts a delta and then a message, and the bytes after
// it have the bit clear. So 83 90 3C 64 is a delta of 3 and a three-byte message, and 81 00 is a
// delta of 1 x 128 + 0 = 128 ticks, or 533 ms.
INSTANTIATE_TEST_SUITE_P(
    Examples, DecoderBlocks,
    ::testing::Values(
        BlockCase{"TwoEndSubBlocks", {0x00, 0x03, 0x00, 0x03}, {{WQMD_ST_MUSIC_END}, {WQMD_ST_MUSIC_END}}},
        BlockCase{"NoteOnNoteOff",
                  {0x08, 0x02, 0x83, 0x90, 0x3C, 0x64, 0x80, 0x80, 0x3C, 0x00, 0x00, 0x03},
                  {{WQMD_OK, 12, {0x90, 0x3C, 0x64, 0x00}},
                   {WQMD_OK, 0, {0x80, 0x3C, 0x00, 0x00}},
                   {WQMD_ST_MUSIC_END},
                   {WQMD_ST_MUSIC_END}}},
        BlockCase{"DeltaRunsToTheEnd", {0x01, 0x02, 0x83, 0x00, 0x03}, {{WQMD_ERR_CORRUPT}, {WQMD_ERR_CORRUPT}}},
        BlockCase{"StatusTakenAsDelta", {0x01, 0x02, 0x90, 0x00, 0x03}, {{WQMD_ERR_CORRUPT}, {WQMD_ERR_CORRUPT}}},
        BlockCase{"StatusAlone",
                  {0x02, 0x02, 0x83, 0x90, 0x00, 0x03},
                  {{WQMD_OK, 12, {0x90, 0, 0, 0}}, {WQMD_ST_MUSIC_END}, {WQMD_ST_MUSIC_END}}},
        BlockCase{"LongDelta",
                  Concat({test::EventsSubBlock({{0x81, 0x00, 0x90, 0x3C, 0x64}}), test::EndSubBlock()}),
                  {{WQMD_OK, 533, {0x90, 0x3C, 0x64, 0}}, {WQMD_ST_MUSIC_END}, {WQMD_ST_MUSIC_END}}},
        BlockCase{"TenByteMessage",
                  Concat({test::EventsSubBlock({test::Event(0, Message(10))}), test::EndSubBlock()}),
                  {{WQMD_OK, 0, {0xF0, 1, 2, 3}}, {WQMD_ST_MUSIC_END}, {WQMD_ST_MUSIC_END}}},
        BlockCase{"ElevenByteMessage",
                  Concat({test::EventsSubBlock({test::Event(0, Message(11))}), test::EndSubBlock()}),
                  {{WQMD_ERR_CORRUPT}, {WQMD_ERR_CORRUPT}}},
        BlockCase{"UnknownKind", {0x00, 0x05, 0x00, 0x03}, {{WQMD_ERR_CORRUPT}, {WQMD_ERR_CORRUPT}}},
        BlockCase{"HeaderEntryCut", {0x02, 0x01, 0x02, 0x10, 0x00, 0x03}, {{WQMD_ERR_CORRUPT}, {WQMD_ERR_CORRUPT}}},
        BlockCase{"HeaderEntryUnknownId",
                  {0x03, 0x01, 0x04, 0x10, 0x00, 0x00, 0x03},
                  {{WQMD_ERR_CORRUPT}, {WQMD_ERR_CORRUPT}}},
        // The sub-block claims 5 bytes and 2 are there; later calls must not
        // look past the loaded data either.
        BlockCase{"SubBlockPastTheData", {0x05, 0x02, 0x83, 0x90}, {{WQMD_ERR_CORRUPT}, {WQMD_ERR_CORRUPT}}},
        // Without an end sub-block the block runs out; handed in again, it is
        // decoded again, with the remainder carried.
        BlockCase{"EmptyHeaderAndNoEnd",
                  Concat({test::SubBlock(1), test::HeaderSubBlock(120, 120),
                          test::EventsSubBlock({test::Event(3, test::NoteOn(0, 60, 1))})}),
                  {{WQMD_OK, 12, {0x90, 60, 1, 0}},
                   {WQMD_ST_NEED_BLOCK},
                   {WQMD_OK, 13, {0x90, 60, 1, 0}},
                   {WQMD_ST_NEED_BLOCK}}}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

// A first block of three bytes is too short to be examined, and one with an unknown compression is
// refused. Neither sets started, so the third block is still taken as the first one and decodes
// from a fresh clock.
TEST_F(DecoderTest, ShortFirstBlockLeavesTheDecoderUnstarted) {
  EXPECT_EQ(Next({0x00, 0x03, 0x00}).status, WQMD_ST_NEED_BLOCK);
  EXPECT_EQ(decoder_.started, 0u);
  // The next block is examined as a first block again.
  EXPECT_EQ(Next({0x00, 0x04, 0x05, 0x00}).status, WQMD_ERR_BAD_COMPRESSION);
  EXPECT_EQ(decoder_.started, 0u);
  EXPECT_EQ(Next({0x02, 0x02, 0x83, 0x90, 0x00, 0x03}), (Step{WQMD_OK, 12, {0x90, 0, 0, 0}}));
}

TEST_F(DecoderTest, EventsContinueInTheNextBlock) {
  const Bytes first = test::EventsSubBlock({test::Event(3, test::NoteOn(0, 60, 100))});
  const Bytes second = Concat({test::EventsSubBlock({test::Event(3, test::NoteOff(0, 60))}), test::EndSubBlock()});
  EXPECT_EQ(Drain(first), (std::vector<Step>{{WQMD_OK, 12, {0x90, 60, 100, 0}}, {WQMD_ST_NEED_BLOCK}}));
  // The remainder carries over: 3 more ticks make 13 ms.
  EXPECT_EQ(Drain(second), (std::vector<Step>{{WQMD_OK, 13, {0x80, 60, 0, 0}}, {WQMD_ST_MUSIC_END}}));
}

TEST_F(DecoderTest, BlockNeedNotOutliveTheCall) {
  Bytes block = Concat({test::EventsSubBlock({test::Event(0, test::NoteOn(1, 60, 1)), test::Event(0, test::NoteOn(1, 61, 1))}),
                        test::EndSubBlock()});
  ASSERT_EQ(Next(block).status, WQMD_OK);
  // The first call copied the block into the work area, and the second event must come from there.
  // Read from the caller's buffer, it would be all 0xFF.
  std::fill(block.begin(), block.end(), 0xFF);
  EXPECT_EQ(Next(block), (Step{WQMD_OK, 0, {0x91, 61, 1, 0}}));
}

TEST_F(DecoderTest, LongestSubBlock) {
  Bytes events;
  for (int i = 0; i < 63; ++i) events = Concat({events, test::Event(0, test::NoteOn(0, 1, 1))});
  // 63 notes of 4 bytes and a program change of 3 make 63 x 4 + 3 = 255, the most a length byte
  // can say.
  events = Concat({events, test::Event(0, test::Program(0, 9))});  // 255 bytes after the kind byte
  const Bytes block = Concat({test::SubBlock(2, events), test::EndSubBlock()});
  ASSERT_EQ(block[0], 0xFF);
  const std::vector<Step> steps = Drain(block);
  // These are 63 notes, the program change and the end.
  ASSERT_EQ(steps.size(), 65u);
  EXPECT_EQ(steps[63], (Step{WQMD_OK, 0, {0xC0, 9, 0, 0}}));
  EXPECT_EQ(steps[64].status, WQMD_ST_MUSIC_END);
}

TEST_F(DecoderTest, PlainBlockLimitIsTheDataArea) {
  Bytes fits;
  while (fits.size() < kSubBlockDataSize) fits = Concat({fits, test::SubBlock(1)});
  // An empty header sub-block is two bytes long, so the loop can hit the limit exactly only
  // because the limit is even. The block holds no event, and the decoder asks for the next one.
  ASSERT_EQ(fits.size(), kSubBlockDataSize);
  EXPECT_EQ(Next(fits).status, WQMD_ST_NEED_BLOCK);
  fits.push_back(0x00);
  EXPECT_EQ(Next(fits).status, WQMD_ERR_CORRUPT);

  // The decoder above is already started, so a new one measures the oversized block as its first.
  MusicDecoder measuring;
  std::vector<uint8_t> work(kDecoderWorkAreaSize);
  DecoderInit(&measuring, work.data());
  // The starting value of 5 shows that a refused block sets the result to 0 instead of leaving it
  // alone.
  uint32_t ms = 5;
  EXPECT_EQ(DecoderMeasureBlock(&measuring, fits.data(), static_cast<uint32_t>(fits.size()), &ms), WQMD_ERR_CORRUPT);
  EXPECT_EQ(ms, 0u);
}

// 3 ticks are 180000 / 14400 = 12 ms with 7200 left over. The next 3 ticks start from that: 187200
// / 14400 = 13 ms with nothing left. A delta of 0 must leave the remainder as it is.
TEST_F(DecoderTest, TicksToMsCarriesTheRemainder) {
  EXPECT_EQ(TicksToMs(&decoder_.clock, 3), 12u);
  EXPECT_EQ(decoder_.clock.remainder, 7200u);
  EXPECT_EQ(TicksToMs(&decoder_.clock, 0), 0u);
  EXPECT_EQ(decoder_.clock.remainder, 7200u);
  EXPECT_EQ(TicksToMs(&decoder_.clock, 3), 13u);
  EXPECT_EQ(decoder_.clock.remainder, 0u);
}

// Over any sequence of deltas the delays add up to exactly
// floor(60000 x total ticks / divisor), also where 60000 x ticks or the
// carried remainder pass 32 bits.
TEST_F(DecoderTest, TicksToMsIsExactForLargeValues) {
  struct Case {
    uint32_t division, tempo;
    std::vector<uint32_t> ticks;
  };
  // 71582 x 60000 is just below 2^32 and 71583 x 60000 just above it, so the first row crosses the
  // limit between two deltas. The rows with 65535 have a divisor close to 2^32, which lets the
  // carried remainder grow nearly as large.
  const Case cases[] = {
      {120, 120, {71582, 71583, 100000, 1, 1000000000u}},
      {65535, 65535, {65534, 65535, 1, 0xFFFFFFFFu, 123456789, 65535}},
      {65535, 65534, {40000, 40000, 40000, 40000}},
      {1, 1, {1000, 70000}},
  };
  for (const Case& c : cases) {
    DecoderInit(&decoder_, work_.data());
    decoder_.clock.division = c.division;
    decoder_.clock.tempo = c.tempo;
    // Setting the fields by hand skips the header entries that would work out the divisor, so it
    // has to be kept equal to division x tempo here.
    decoder_.clock.divisor = c.division * c.tempo;
    uint64_t totalTicks = 0;
    uint64_t totalMs = 0;
    for (uint32_t t : c.ticks) {
      totalMs += TicksToMs(&decoder_.clock, t);
      totalTicks += t;
      // The exact value is worked out from the running total in 64 bits, so a millisecond lost or
      // gained at any delta is seen at that delta and not only at the end.
      const uint64_t exact = totalTicks * 60000 / decoder_.clock.divisor;
      ASSERT_EQ(static_cast<uint64_t>(totalMs), static_cast<uint64_t>(exact)) << c.division << "x" << c.tempo;
      // A remainder as large as the divisor would be a whole millisecond that was not handed out.
      ASSERT_LT(decoder_.clock.remainder, decoder_.clock.divisor);
    }
  }
}

// The expected values pass through whole thousandths of a millisecond. 7200 of 14400 is 500
// thousandths, and 500 thousandths of 7200 is 3600. 14 of 14400 is less than one thousandth and
// becomes 0. In the last row 14399 of 14400 is cut to 999 thousandths before it is scaled up.
TEST_F(DecoderTest, RescaleKeepsTheFractionOfAMillisecond) {
  struct Case {
    uint32_t divisor, remainder, newDivisor, expected;
  };
  const Case cases[] = {
      {14400, 7200, 7200, 3600},                       // half a millisecond stays half
      {14400, 14, 14400, 0},                           // below divisor / 1000: lost
      {4294836225u, 4000000000u, 4294836225u, 3998492525u},  // 1000 x remainder passes 2^32
      {14400, 14399, 4294836225u, 4290541388u},        // newDivisor x q passes 2^32
  };
  for (const Case& c : cases) {
    decoder_.clock.divisor = c.divisor;
    decoder_.clock.remainder = c.remainder;
    RescaleRemainder(&decoder_.clock, c.newDivisor);
    EXPECT_EQ(decoder_.clock.divisor, c.newDivisor);
    EXPECT_EQ(decoder_.clock.remainder, c.expected) << c.divisor << " " << c.remainder;
  }
}

// The walk that play, measure and convert share: header entries (already in
// the clock), events with their ticks and every byte, a broken event and the
// end, on which the walk stays until the reader passes it.
TEST_F(DecoderTest, TheWalkHandsOutWhatABlockHolds) {
  const Bytes block = Concat({test::SubBlock(1, Concat({test::HeaderEntry(2, 96), test::HeaderEntry(1, 7)})),
                              test::EventsSubBlock({test::Event(200, test::NoteOn(1, 60, 100))}),
                              test::SubBlock(2, {0x81, 0x90, 0x3C}),  // a two-byte message stays two bytes
                              test::SubBlock(2, {0x85}),              // a delta without a message
                              test::EndSubBlock(), test::EventsSubBlock({test::Event(1, test::Program(0, 5))})});
  // The walk reads the loaded copy, so the block has to be loaded before the first
  // DecoderNextItem.
  ASSERT_EQ(DecoderLoadBlock(&decoder_, block.data(), static_cast<uint32_t>(block.size())), WQMD_OK);
  struct Want {
    BlockItemKind kind;
    uint32_t value;  // entry value or ticks
    Bytes message;
    bool pass = false;
  };
  // The broken event and the end are each listed twice. The first time nothing is passed, so the
  // same item must come again; the second time the test passes the sub-block and the walk goes on
  // behind it.
  const Want wants[] = {
      {BlockItemKind::kHeaderEntry, 96, {}},
      {BlockItemKind::kHeaderEntry, 7, {}},
      {BlockItemKind::kEvent, 200, test::NoteOn(1, 60, 100)},
      {BlockItemKind::kEvent, 1, {0x90, 0x3C}},
      {BlockItemKind::kBrokenEvent, 0, {}},
      {BlockItemKind::kBrokenEvent, 0, {}, true},
      {BlockItemKind::kEnd, 0, {}},
      {BlockItemKind::kEnd, 0, {}, true},
      {BlockItemKind::kEvent, 1, test::Program(0, 5)},
  };
  for (const Want& want : wants) {
    BlockItem item{};
    ASSERT_EQ(DecoderNextItem(&decoder_, &item), WQMD_OK);
    ASSERT_EQ(item.kind, want.kind);
    if (want.kind == BlockItemKind::kHeaderEntry) {
      EXPECT_EQ(item.entryValue, want.value);
    }
    if (want.kind == BlockItemKind::kEvent) {
      EXPECT_EQ(item.ticks, want.value);
      EXPECT_EQ(Bytes(item.message, item.message + item.messageLength), want.message);
    }
    if (want.pass) DecoderPassSubBlock(&decoder_);
  }
  EXPECT_EQ(decoder_.clock.division, 96u);
  BlockItem item{};
  // With the last event read the block is used up, and the walk asks for another one instead of
  // starting over.
  EXPECT_EQ(DecoderNextItem(&decoder_, &item), WQMD_ST_NEED_BLOCK);
}

// An event is read the same wherever it stands in its sub-block: with
// bytes after it (where one to three message bytes behind a one-byte delta
// are read at once) and as the sub-block's last bytes.
TEST_F(DecoderTest, AnEventReadsTheSameInsideAndAtTheEndOfItsSubBlock) {
  // The first three cases have a one-byte delta, 127 being the largest, and one to three message
  // bytes. The others leave that range: 200 ticks need two delta bytes, 16384 need three, and two
  // messages are longer than three bytes.
  const struct {
    uint32_t ticks;
    Bytes message;
  } cases[] = {{5, {0xF8}},         {0, test::Program(3, 7)}, {127, test::NoteOn(2, 60, 90)},
               {200, {0xC0, 1}},    {1, {0x90, 1, 2, 3}},     {0, Message(10)},
               {16384, {0xE1, 0, 64}}};
  const Bytes filler = test::Event(1, test::NoteOn(0, 1, 1));
  for (const auto& c : cases) {
    const Bytes event = test::Event(c.ticks, c.message);
    for (bool last : {false, true}) {
      SCOPED_TRACE(testing::Message() << "ticks " << c.ticks << ", " << c.message.size() << " bytes, last " << last);
      // As the last event it stands behind one filler, which is read first below. Otherwise two
      // fillers follow, so there are bytes after it that must not be taken as part of its message.
      const Bytes events = last ? Concat({filler, event}) : Concat({event, filler, filler});
      const Bytes block = test::SubBlock(2, events);
      DecoderInit(&decoder_, work_.data());
      ASSERT_EQ(DecoderLoadBlock(&decoder_, block.data(), static_cast<uint32_t>(block.size())), WQMD_OK);
      BlockItem item{};
      if (last) {
        ASSERT_EQ(DecoderNextItem(&decoder_, &item), WQMD_OK);
      }
      // The fill shows that the reader itself zeroes the bytes of the first four that the message
      // doesn't use, and that they are not left from an earlier item.
      std::memset(item.message, 0x55, sizeof item.message);
      ASSERT_EQ(DecoderNextItem(&decoder_, &item), WQMD_OK);
      ASSERT_EQ(item.kind, BlockItemKind::kEvent);
      EXPECT_EQ(item.ticks, c.ticks);
      ASSERT_EQ(item.messageLength, c.message.size());
      EXPECT_EQ(Bytes(item.message, item.message + item.messageLength), c.message);
      // The message can be read in two places, as a copy in the item and through messageAt. Both
      // must give all its bytes, up to the longest message of 10.
      EXPECT_EQ(Bytes(item.messageAt, item.messageAt + item.messageLength), c.message);
      for (uint32_t i = item.messageLength; i < 4; ++i) EXPECT_EQ(item.message[i], 0) << i;
      if (!last) {
        // Getting the filler whole shows that the walk stopped exactly at the end of the event
        // before it.
        ASSERT_EQ(DecoderNextItem(&decoder_, &item), WQMD_OK);
        EXPECT_EQ(Bytes(item.message, item.message + item.messageLength), test::NoteOn(0, 1, 1));
      }
    }
  }
}

TEST_F(DecoderTest, HeaderEntriesSetTempoAndTimebase) {
  // An entry is an id byte and a 16-bit value with the low byte first: id 3 with 3C 00 sets the
  // tempo to 60. The divisor follows at once, 120 x 60 = 7200.
  const Bytes block = Concat({{0x03, 0x01, 0x03, 0x3C, 0x00}, test::EndSubBlock()});
  EXPECT_EQ(Next(block).status, WQMD_ST_MUSIC_END);
  EXPECT_EQ(decoder_.clock.tempo, 60u);
  EXPECT_EQ(decoder_.clock.divisor, 7200u);

  DecoderInit(&decoder_, work_.data());
  // Half a millisecond is carried into the block. Rescaled to the unchanged divisor it is 500
  // thousandths of 14400, which is 7200 again.
  decoder_.clock.remainder = 7200;
  // Value 0 changes nothing but rescales; id 1 is accepted and ignored.
  const Bytes zero = Concat({test::SubBlock(1, Concat({test::HeaderEntry(1, 0x0102), test::HeaderEntry(2, 0)})),
                             test::EndSubBlock()});
  EXPECT_EQ(Next(zero).status, WQMD_ST_MUSIC_END);
  EXPECT_EQ(decoder_.clock.division, 120u);
  EXPECT_EQ(decoder_.clock.remainder, 7200u);
}

// With 120 ticks to the beat and 60 beats to the minute, each event comes one second after the one
// before: 120 x 60000 / 7200 = 1000 ms.
TEST_F(DecoderTest, MeasuresTempoSixtyExample) {
  Bytes events;
  for (int i = 0; i < 4; ++i) events = Concat({events, test::Event(120, test::NoteOn(0, 60, 1))});
  const Bytes block = Concat({test::HeaderSubBlock(120, 60), test::SubBlock(2, events), test::EndSubBlock()});
  uint32_t ms = 0;
  ASSERT_EQ(Measure(block, &ms), WQMD_OK);
  EXPECT_EQ(ms, 4000u);
}

// Measuring block by block gives the same total as decoding event by event,
// with tempo and timebase changes and the remainder carried across blocks.
TEST_F(DecoderTest, MeasureAgreesWithDecode) {
  // The header in the middle of the second block changes the divisor from 96 x 133 = 12768 to 480
  // x 97 = 46560 between two events. The fraction carried at that point has to be rescaled alike
  // by both ways of reading.
  const std::vector<Bytes> blocks = {
      Concat({test::HeaderSubBlock(96, 133), test::EventsSubBlock({test::Event(7, test::NoteOn(0, 60, 1)),
                                                                   test::Event(13, test::NoteOff(0, 60))})}),
      Concat({test::EventsSubBlock({test::Event(1000, test::Program(2, 5)), test::Event(1, test::NoteOn(2, 1, 1))}),
              test::HeaderSubBlock(480, 97), test::EventsSubBlock({test::Event(77777, test::NoteOff(2, 1))})}),
      Concat({test::EventsSubBlock({test::Event(5, test::Control(0, 7, 0))}), test::EndSubBlock()}),
  };
  uint32_t decoded = 0;
  for (const Bytes& block : blocks) {
    // The last step of each block reports the need for a block or the end and has a delay of 0, so
    // it can be added like the others.
    for (const Step& step : Drain(block)) decoded += step.delay;
  }
  MusicDecoder measuring;
  std::vector<uint8_t> work(kDecoderWorkAreaSize);
  // Measuring moves the clock just as decoding does, so it needs a decoder of its own to start
  // from the same state.
  DecoderInit(&measuring, work.data());
  uint32_t measured = 0;
  for (const Bytes& block : blocks) {
    uint32_t ms = 0;
    ASSERT_EQ(DecoderMeasureBlock(&measuring, block.data(), static_cast<uint32_t>(block.size()), &ms), WQMD_OK);
    measured += ms;
  }
  EXPECT_GT(decoded, 0u);
  EXPECT_EQ(measured, decoded);
  // Both carry the same fraction of a millisecond on to the next block.
  EXPECT_EQ(measuring.clock.divisor, decoder_.clock.divisor);
  EXPECT_EQ(measuring.clock.remainder, decoder_.clock.remainder);

  // Decoding stops at the end sub-block; measuring goes on past it.
  DecoderInit(&measuring, work.data());
  const Bytes endFirst = Concat({test::EndSubBlock(), test::EventsSubBlock({test::Event(120, test::NoteOn(0, 1, 1))})});
  uint32_t ms = 0;
  ASSERT_EQ(DecoderMeasureBlock(&measuring, endFirst.data(), static_cast<uint32_t>(endFirst.size()), &ms), WQMD_OK);
  EXPECT_EQ(ms, 500u);
}

TEST_F(DecoderTest, MeasureStatuses) {
  // The starting value is there to be overwritten: a measurement without a result must give 0.
  uint32_t ms = 99;
  EXPECT_EQ(Measure({0x00, 0x03}, &ms), WQMD_ST_NEED_BLOCK);
  EXPECT_EQ(ms, 0u);
  EXPECT_EQ(Measure({0x00, 0x04, 0x03, 0x00}, &ms), WQMD_ERR_BAD_COMPRESSION);
  // A refused block stays refused when handed in again, and the block after
  // it is measured on its own.
  for (int i = 0; i < 2; ++i) {
    // A delta without a message is followed by a good event of 120 ticks. Its 500 ms must not be
    // reported for a block that is refused.
    EXPECT_EQ(Measure(Concat({{0x01, 0x02, 0x83}, test::EventsSubBlock({test::Event(120, test::NoteOn(0, 1, 1))})}), &ms),
              WQMD_ERR_CORRUPT);
    EXPECT_EQ(ms, 0u);
  }
  EXPECT_EQ(Measure(test::EventsSubBlock({test::Event(240, test::NoteOn(0, 1, 1))}), &ms), WQMD_OK);
  EXPECT_EQ(ms, 1000u);
}

TEST_F(DecoderTest, CompressedBlocks) {
  const Bytes first = CompressedBlock(test::EventsSubBlock({test::Event(3, test::NoteOn(0, 60, 100))}));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(Drain(first), (std::vector<Step>{{WQMD_OK, 12, {0x90, 60, 100, 0}}, {WQMD_ST_NEED_BLOCK}}));
  // The decompressor is made when compressed data first turns up and is kept for the blocks that
  // follow.
  EXPECT_NE(decoder_.decompressor, 0u);
  // Later blocks: the first 4 bytes are skipped unread, whatever they are.
  Bytes second = CompressedBlock(Concat({test::EventsSubBlock({test::Event(3, test::NoteOff(0, 60))}), test::EndSubBlock()}));
  // The first block has already settled that this music is compressed, so a changed marker can't
  // turn a later block into a plain one.
  second[0] = 0x55;
  second[2] = 0x77;
  EXPECT_EQ(Drain(second), (std::vector<Step>{{WQMD_OK, 13, {0x80, 60, 0, 0}}, {WQMD_ST_MUSIC_END}}));

  // A later block too short for its marker is refused.
  MusicDecoder other;
  std::vector<uint8_t> work(kDecoderWorkAreaSize);
  DecoderInit(&other, work.data());
  uint32_t delay;
  uint8_t message[4];
  // The first call starts the decoder on compressed music and the second uses the block up. Only
  // then is the next buffer taken as a later block, which is what the following checks need.
  ASSERT_EQ(DecoderNextEvent(&other, first.data(), static_cast<uint32_t>(first.size()), &delay, message), WQMD_OK);
  ASSERT_EQ(DecoderNextEvent(&other, first.data(), static_cast<uint32_t>(first.size()), &delay, message),
            WQMD_ST_NEED_BLOCK);
  const uint8_t tiny[3] = {0, 4, 2};
  EXPECT_EQ(DecoderNextEvent(&other, tiny, 3, &delay, message), WQMD_ERR_CORRUPT);
  // Garbage after the marker is the codec's error, passed on unchanged.
  const uint8_t garbage[12] = {0, 4, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  const uint32_t status = DecoderNextEvent(&other, garbage, 12, &delay, message);
  EXPECT_NE(status, WQMD_OK);
  // Only the upper half is compared, so the test accepts whichever of the codec's errors these
  // bytes lead to.
  EXPECT_EQ(status & 0xFFFF0000u, 0x574C0000u);
  // The fixture destroys only decoder_. This one has made a decompressor too, which must be
  // released by hand; the extra decoders in the tests above read plain blocks only.
  DecoderDestroy(&other);
  EXPECT_EQ(other.decompressor, 0u);
}

}  // namespace
}  // namespace wqmd
