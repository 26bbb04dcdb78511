/*
 * Drives the Raw and Aux decode calls the way a host does: pass bytes, look at how many were
 * consumed, and pass the rest again with more input. Most tests share one sample stream, whose
 * expected events are listed once and must come out the same whether it arrives whole or byte by
 * byte. A handle keeps its state between calls: the header bytes collected, the record being
 * decoded, the position in time and whether the end was reached. Further tests cover start time,
 * event limits, bad input, wrong arguments and failed allocations.
 */
#include <gtest/gtest.h>

#include <vector>

#include "format/raw_decoder.h"
#include "format_fixture.h"

// Found by argument lookup for the host's record, which lives outside our namespace.
static bool operator==(const WqMDMidiEvent& a, const WqMDMidiEvent& b) {
  return a.delay == b.delay && a.counts == b.counts && a.message == b.message;
}
// gtest finds this by argument lookup when a comparison fails and prints readable events instead
// of raw bytes. It switches the stream back to decimal, since the hex setting would otherwise
// stick.
static void PrintTo(const WqMDMidiEvent& e, std::ostream* os) {
  *os << "{" << e.delay << " ms, " << e.counts << ", 0x" << std::hex << e.message << std::dec << "}";
}

namespace wqmd::test {
namespace {

// The Raw and Aux handles need no engine; the fixture's engine is only there
// so the simulation counts allocations the same way in every test.
class RawDecoderTest : public FormatTest {
 protected:
  // The handle must be closed before the base class compares the live allocations, or its blocks
  // would count as leaked. Tests that never open one pass null here, which the close accepts.
  void TearDown() override {
    WqMDRawClose(handle_);
    FormatTest::TearDown();
  }
  // Call it once per test: a second call would overwrite handle_, and TearDown closes only the
  // last one. The 8 is the size of the record with both fields, without which startMs would be
  // ignored.
  void OpenRaw(uint32_t startMs = 0) {
    const WqMDRawOpenRecord record{8, startMs};
    ASSERT_EQ(WqMDRawOpen(&handle_, &record), WQMD_OK);
    ASSERT_NE(handle_, nullptr);
  }
  // One decode call; returns its status, appends the events.
  uint32_t Decode(const Bytes& bytes, uint32_t* consumed, uint32_t maxEvents = 1000) {
    std::vector<MidiEvent> events(maxEvents);
    uint32_t count = 0;
    const uint32_t status = WqMDRawDecode(handle_, bytes.data(), static_cast<uint32_t>(bytes.size()), events.data(),
                                          maxEvents, &count, consumed);
    // Events pile up over all calls of a test, so a stream fed in pieces can be compared with the
    // same list as one fed whole. A test that wants only the later events clears decoded_ first.
    decoded_.insert(decoded_.end(), events.begin(), events.begin() + count);
    return status;
  }

  WqMDRawHandle handle_ = nullptr;
  std::vector<MidiEvent> decoded_;
};

// The status goes in the lowest byte, then the two data bytes: Packed(0x90, 60, 100) is 0x643C90.
constexpr uint32_t Packed(uint8_t status, uint8_t d1, uint8_t d2) {
  return status | uint32_t{d1} << 8 | uint32_t{d2} << 16;
}

// Mixes music with records the decoder has to step over: another type, an empty one and a music
// record without payload. The two 3-tick delays lie in different music records, so their rounding
// has to carry over from one to the other.
const std::vector<Bytes>& SampleRecords() {
  static const std::vector<Bytes> records = {
      LongRecord(7, Bytes(40, 0x55)),
      MusicRecord(Concat({HeaderSubBlock(120, 120), EventsSubBlock({Event(3, NoteOn(0, 60, 100)),
                                                                   Event(0, Control(1, 7, 90))})})),
      EmptyRecord(),
      ShortRecord(62),
      MusicRecord(Concat({EventsSubBlock({Event(3, NoteOff(0, 60)), Event(kBeat, Program(2, 4))}), EndSubBlock()})),
      MusicRecord(BeatsSubBlock(3)),  // after the end: never decoded
  };
  return records;
}

const Bytes& SampleStream() {
  static const Bytes stream = StreamOf(SampleRecords());
  return stream;
}

// Bytes of the header and the first n records.
uint32_t SampleBytesThrough(size_t n) {
  // Starts with the 8 bytes of the file header.
  uint32_t total = 8;
  for (size_t i = 0; i < n; ++i) total += static_cast<uint32_t>(SampleRecords()[i].size());
  return total;
}

// At 120 ticks to 500 ms, 3 ticks are 12.5 ms. The first delay is cut to 12 and the half is kept,
// so the next 3 ticks end at 25 ms and give 13. Rounding each delay by itself would let the time
// drift.
const std::vector<MidiEvent> kSampleEvents = {
    {12, 1, Packed(0x90, 60, 100)},
    {0, 1, Packed(0xB1, 7, 90)},
    {13, 1, Packed(0x80, 60, 0)},
    {500, 1, Packed(0xC2, 4, 0)},
};

TEST_F(RawDecoderTest, WholeStreamInOneCall) {
  OpenRaw();
  uint32_t consumed = 0;
  ASSERT_EQ(Decode(SampleStream(), &consumed), WQMD_OK);
  EXPECT_EQ(decoded_, kSampleEvents);
  EXPECT_EQ(consumed, SampleStream().size());  // the end of the music takes the rest
}

// The host passes one new byte per call, preceded by whatever the handle left
// unconsumed; the header goes byte by byte and a record only as a whole.
TEST_F(RawDecoderTest, FedOneByteAtATime) {
  OpenRaw();
  const Bytes& stream = SampleStream();
  Bytes pending;
  std::vector<uint32_t> consumedPerCall;
  for (uint8_t byte : stream) {
    pending.push_back(byte);
    uint32_t consumed = 99;
    ASSERT_EQ(Decode(pending, &consumed), WQMD_OK);
    consumedPerCall.push_back(consumed);
    pending.erase(pending.begin(), pending.begin() + consumed);
  }
  // The same events as in one call, so the half millisecond left by the first delay survives the
  // calls in between.
  EXPECT_EQ(decoded_, kSampleEvents);
  EXPECT_EQ(std::vector<uint32_t>(consumedPerCall.begin(), consumedPerCall.begin() + 8), std::vector<uint32_t>(8, 1));
  // The first record (43 bytes) goes in the call that completes it, not before.
  for (size_t i = 8; i < 8 + 42; ++i) EXPECT_EQ(consumedPerCall[i], 0u) << i;
  // Index 50 is the 51st call: 8 for the header and 43 for the record, of which the first 42 took
  // nothing.
  EXPECT_EQ(consumedPerCall[8 + 42], 43u);
}

TEST_F(RawDecoderTest, StartTimeSkipsEarlierEvents) {
  OpenRaw(1000);
  // Delays 0, 500, 500, 500 ms: the events before the fourth add up to 1000.
  const Bytes stream = StreamOf({MusicRecord(Concat(
      {EventsSubBlock({Event(0, NoteOn(0, 1, 1)), Event(kBeat, NoteOn(0, 2, 1)), Event(kBeat, NoteOn(0, 3, 1)),
                       Event(kBeat, NoteOn(0, 4, 1))}),
       EndSubBlock()}))});
  uint32_t consumed = 0;
  ASSERT_EQ(Decode(stream, &consumed), WQMD_OK);
  // The third event falls exactly on 1000 ms and is still skipped. The fourth keeps its own delay
  // of 500 instead of the 1500 since the start.
  EXPECT_EQ(decoded_, (std::vector<MidiEvent>{{500, 1, Packed(0x90, 4, 1)}}));
}

TEST_F(RawDecoderTest, EventLimitAndCounting) {
  OpenRaw();
  const Bytes& stream = SampleStream();
  uint32_t consumed = 99;
  ASSERT_EQ(Decode(stream, &consumed, 0), WQMD_OK);
  // With room for no events the call must not take even the header, and it has to overwrite the
  // 99.
  EXPECT_EQ(consumed, 0u);
  EXPECT_TRUE(decoded_.empty());

  // Three events: the header, the junk record and the first music record
  // (which still holds an event) are consumed.
  ASSERT_EQ(Decode(stream, &consumed, 3), WQMD_OK);
  ASSERT_EQ(decoded_.size(), 3u);
  EXPECT_EQ(consumed, SampleBytesThrough(5));  // up to the record that holds the third event
  // Without an array the call only counts.
  const Bytes rest(stream.begin() + consumed, stream.end());
  uint32_t count = 0;
  ASSERT_EQ(WqMDRawDecode(handle_, rest.data(), static_cast<uint32_t>(rest.size()), nullptr, 10, &count, &consumed),
            WQMD_OK);
  // The counted event is the program change, left inside the record that the previous call already
  // consumed, so the handle must have kept that record's content. The bytes in rest hold only the
  // record behind the end.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(consumed, rest.size());
}

TEST_F(RawDecoderTest, AfterTheEndEveryByteIsTakenAndIgnored) {
  OpenRaw();
  uint32_t consumed = 0;
  ASSERT_EQ(Decode(SampleStream(), &consumed), WQMD_OK);
  decoded_.clear();
  ASSERT_EQ(Decode(Bytes(100, 0x90), &consumed), WQMD_OK);
  EXPECT_EQ(consumed, 100u);
  EXPECT_TRUE(decoded_.empty());
}

TEST_F(RawDecoderTest, BadHeaderIsReportedOnceThenSkipped) {
  OpenRaw();
  const Bytes stream = StreamOf({MusicRecord(Concat({BeatsSubBlock(2), EndSubBlock()}))}, 5);
  uint32_t consumed = 0;
  // Five header bytes are taken without complaint, because the header is judged only once all
  // eight are there.
  ASSERT_EQ(Decode(Bytes(stream.begin(), stream.begin() + 5), &consumed), WQMD_OK);
  EXPECT_EQ(consumed, 5u);
  const Bytes rest(stream.begin() + 5, stream.end());
  EXPECT_EQ(Decode(rest, &consumed), WQMD_ERR_BAD_PARAM);
  // Nothing is reported as consumed, so the host has to step over the remaining header bytes
  // itself before it goes on.
  EXPECT_EQ(consumed, 0u);
  // The header counts as collected: the music after it decodes.
  const Bytes music(stream.begin() + 8, stream.end());
  ASSERT_EQ(Decode(music, &consumed), WQMD_OK);
  EXPECT_EQ(decoded_.size(), 2u);
  EXPECT_EQ(consumed, music.size());

  // One header has a wrong second letter, the other version 2. Together with the 5 above and the 4
  // below this fixes the accepted versions at 3 and 4.
  for (const Bytes& header : {Bytes{'W', 'X', 3, 0, 0, 0, 0, 0}, Bytes{'W', 'Q', 2, 0, 0, 0, 0, 0}}) {
    WqMDRawHandle other = nullptr;
    ASSERT_EQ(WqMDAuxOpen(&other), WQMD_OK);
    uint32_t time = 0;
    EXPECT_EQ(WqMDAuxDecode(other, header.data(), 8, &time, &consumed), WQMD_ERR_BAD_PARAM);
    EXPECT_EQ(WqMDAuxClose(other), WQMD_OK);
  }
  WqMDRawHandle four = nullptr;
  ASSERT_EQ(WqMDAuxOpen(&four), WQMD_OK);
  const Bytes v4 = FileHeader(4);
  EXPECT_EQ(WqMDAuxDecode(four, v4.data(), 8, nullptr, nullptr), WQMD_OK);
  WqMDAuxClose(four);
}

TEST_F(RawDecoderTest, CorruptMusicIsReturnedWithZeroOutputs) {
  OpenRaw();
  const Bytes stream = StreamOf({MusicRecord(BeatsSubBlock(1)), MusicRecord({0x01, 0x02, 0x83, 0x00, 0x03})});
  uint32_t count = 99, consumed = 99;
  MidiEvent events[4];
  // There is room for four events, so decoding runs past the good first record into the corrupt
  // second one. The event already decoded is not counted either.
  EXPECT_EQ(WqMDRawDecode(handle_, stream.data(), static_cast<uint32_t>(stream.size()), events, 4, &count, &consumed),
            WQMD_ERR_CORRUPT);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(consumed, 0u);
}

TEST_F(RawDecoderTest, AuxReportsTheTimeReached) {
  WqMDRawHandle aux = nullptr;
  ASSERT_EQ(WqMDAuxOpen(&aux), WQMD_OK);
  const Bytes& stream = SampleStream();
  const size_t split = SampleBytesThrough(1) + 10;  // inside the first music record
  uint32_t time = 99, consumed = 0;
  ASSERT_EQ(WqMDAuxDecode(aux, stream.data(), split, &time, &consumed), WQMD_OK);
  EXPECT_EQ(time, 0u);
  EXPECT_EQ(consumed, SampleBytesThrough(1));
  const Bytes rest(stream.begin() + consumed, stream.end());
  ASSERT_EQ(WqMDAuxDecode(aux, rest.data(), static_cast<uint32_t>(rest.size()), &time, &consumed), WQMD_OK);
  // The time is what this call decoded, not a running total: the next call, behind the end,
  // reports 0 again.
  EXPECT_EQ(time, 12u + 13 + 500);
  EXPECT_EQ(consumed, rest.size());
  ASSERT_EQ(WqMDAuxDecode(aux, rest.data(), 100, &time, &consumed), WQMD_OK);
  EXPECT_EQ(time, 0u);
  EXPECT_EQ(consumed, 100u);
  WqMDAuxClose(aux);
}

TEST_F(RawDecoderTest, HostMistakesDoNotCrash) {
  uint32_t count = 7, consumed = 7;
  const uint8_t byte = 0;
  EXPECT_EQ(WqMDRawDecode(nullptr, &byte, 1, nullptr, 1, &count, &consumed), WQMD_ERR_NULL_HANDLE);
  EXPECT_EQ(WqMDAuxDecode(nullptr, &byte, 1, &count, &consumed), WQMD_ERR_NULL_HANDLE);
  EXPECT_EQ(WqMDRawClose(nullptr), WQMD_OK);
  EXPECT_EQ(WqMDAuxClose(nullptr), WQMD_OK);
  const WqMDRawOpenRecord record{8, 0};
  EXPECT_EQ(WqMDRawOpen(nullptr, &record), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDAuxOpen(nullptr), WQMD_ERR_BAD_PARAM);
  // Starts as a non-null value to show that a failed open overwrites it with null, so a host
  // cannot go on to use a stale handle.
  WqMDRawHandle handle = reinterpret_cast<WqMDRawHandle>(&count);
  EXPECT_EQ(WqMDRawOpen(&handle, nullptr), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(handle, nullptr);

  OpenRaw();
  EXPECT_EQ(WqMDRawDecode(handle_, nullptr, 5, nullptr, 1, &count, &consumed), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(count, 0u);
  const Bytes& stream = SampleStream();
  // The event array and both outputs may be null at once; the stream is still decoded.
  EXPECT_EQ(WqMDRawDecode(handle_, stream.data(), static_cast<uint32_t>(stream.size()), nullptr, 100, nullptr, nullptr),
            WQMD_OK);
}

TEST_F(RawDecoderTest, OpenRecordCopiesOnlyWhatItsSizeCovers) {
  struct Case {
    uint32_t size;
    uint32_t startMs;
    uint32_t expectedStart;
  };
  // The record is 8 bytes, its size field first. A size of 4 or 0 does not reach startMs, which
  // then stays 0, while 64 gives the same result as 8.
  for (const Case& c : {Case{8, 700, 700}, Case{4, 700, 0}, Case{64, 700, 700}, Case{0, 700, 0}}) {
    const WqMDRawOpenRecord record{c.size, c.startMs};
    WqMDRawHandle handle = nullptr;
    ASSERT_EQ(WqMDRawOpen(&handle, &record), WQMD_OK);
    // The handle is the RawDecoder pointer itself, which lets the test read the stored start time
    // directly.
    EXPECT_EQ(reinterpret_cast<RawDecoder*>(handle)->startMs, c.expectedStart) << c.size;
    WqMDRawClose(handle);
  }
}

TEST_F(RawDecoderTest, OpenFailureLeavesNothing) {
  // Lets 0, 1 and then 2 allocations succeed before one fails, so each of the three steps of an
  // open fails once and has to give back what the earlier ones took.
  for (uint32_t skip = 0; skip < 3; ++skip) {
    const uint32_t live = WqSimLiveAllocations();
    WqSimFailAlloc(skip, 1);
    WqMDRawHandle handle = reinterpret_cast<WqMDRawHandle>(&skip);
    EXPECT_EQ(WqMDAuxOpen(&handle), WQMD_ERR_NO_MEMORY) << skip;
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(WqSimLiveAllocations(), live);
  }
  WqMDRawHandle handle = nullptr;
  // An open without an injected failure still works after the failed ones.
  ASSERT_EQ(WqMDAuxOpen(&handle), WQMD_OK);
  WqMDAuxClose(handle);
}

}  // namespace
}  // namespace wqmd::test
