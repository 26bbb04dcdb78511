// Kru-to-MIDI conversion through the entry points, with the cause of each
// refusal read from the internal operation beside the host's status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/kru_to_mid.h"
#include "engine/engine.h"
#include "store/reader.h"
#include "store/stream_table.h"
#include "support/kru_builder.h"
#include "wqlossless.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"

namespace wqmd::test {
namespace {

constexpr uint8_t kUntouched = 0xAA;

uint32_t Size(const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

// A whole Standard MIDI File as the converter writes it: header chunk, one
// track with the given events and the end of track.
Bytes Smf(uint16_t division, const Bytes& events) {
  const uint32_t track = Size(events) + 4;
  Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, static_cast<uint8_t>(division >> 8),
            static_cast<uint8_t>(division), 'M', 'T', 'r', 'k', static_cast<uint8_t>(track >> 24),
            static_cast<uint8_t>(track >> 16), static_cast<uint8_t>(track >> 8), static_cast<uint8_t>(track)};
  out.insert(out.end(), events.begin(), events.end());
  out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
  return out;
}

Bytes Tempo(uint32_t microseconds) {
  return {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16), static_cast<uint8_t>(microseconds >> 8),
          static_cast<uint8_t>(microseconds)};
}

Bytes Stream(std::initializer_list<Bytes> records) { return Concat({FileHeader(), Concat(records)}); }

// The stream of the worked example: division 96, tempo 120, one note-on,
// the end of music, then the short end record.
const Bytes kExample = {'W',  'Q',  3,    0,    0,    0,    0,    0,    0x11, 0x00, 0x3E, 0x06, 0x01, 0x02,
                        0x60, 0x00, 0x03, 0x78, 0x00, 0x04, 0x02, 0x00, 0x90, 0x3C, 0x64, 0x00, 0x03, 0xCB};
const Bytes kExampleSmf = {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00,
                           0x60, 0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x0F, 0x00, 0xFF, 0x51, 0x03,
                           0x07, 0xA1, 0x20, 0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x2F, 0x00};

struct Result {
  uint32_t status = 0;  // what the host is told
  uint32_t cause = 0;   // what KruToMid tells our own callers
  uint32_t size = 0;
  Bytes output;  // the first `size` bytes
};

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WqSimActivate();
    WqSimProcessAttach();
    ASSERT_NE(engine, nullptr);
    trackedBefore_ = engine->allocTable.blocksInUse;
  }
  void TearDown() override {
    if (engine != nullptr) {
      EXPECT_EQ(engine->player.reader.readerWorkArea, nullptr);
      EXPECT_EQ(engine->allocTable.blocksInUse, trackedBefore_);
    }
    // With the engine gone, nothing the conversion took may still be held.
    WqSimProcessDetach();
    EXPECT_EQ(WqSimLiveAllocations(), 0u);
  }

  // Converts twice, through the entry point and through KruToMid, into
  // buffers larger than the capacity, and checks that both agree and that
  // no byte at or past the capacity was written.
  Result Convert(const Bytes& stream, uint32_t capacity) {
    Result result;
    Bytes host(capacity + 64, kUntouched);
    Bytes own(capacity + 64, kUntouched);
    uint32_t ownSize = 0;
    result.status = WqMDKruToMid(stream.data(), Size(stream), host.data(), capacity, &result.size);
    result.cause = KruToMid(engine, stream.data(), Size(stream), own.data(), capacity, &ownSize);
    EXPECT_EQ(ownSize, result.size);
    EXPECT_EQ(own, host);
    for (uint32_t i = capacity; i < host.size(); ++i) {
      if (host[i] != kUntouched) {
        ADD_FAILURE() << "byte " << i << " written past the capacity " << capacity;
        break;
      }
    }
    EXPECT_LE(result.size, capacity);
    result.output.assign(host.begin(), host.begin() + std::min<uint32_t>(result.size, capacity));
    return result;
  }

  Bytes ConvertOk(const Bytes& stream) {
    Result result = Convert(stream, 3 * Size(stream) + 64);
    EXPECT_EQ(result.status, WQMD_OK);
    EXPECT_EQ(result.cause, WQMD_OK);
    return result.output;
  }

 private:
  uint32_t trackedBefore_ = 0;
};

TEST(WriteVarLen, GroupsOfSevenBitsMostSignificantFirst) {
  const struct {
    uint32_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {0x7F, {0x7F}},
      {0x80, {0x81, 0x00}},
      {0x2000, {0xC0, 0x00}},
      {0x3FFF, {0xFF, 0x7F}},
      {0x4000, {0x81, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
      {0x10000000, {0x81, 0x80, 0x80, 0x80, 0x00}},
      {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    uint8_t bytes[kVarLenMaxBytes] = {};
    uint32_t count = 0;
    WriteVarLen(c.value, bytes, &count);
    EXPECT_EQ(Bytes(bytes, bytes + count), c.bytes) << std::hex << c.value;
  }
}

TEST(EstimateMidSize, ThreeTimesTheStreamHeldAtTheLargestSize) {
  uint32_t size = 7;
  EXPECT_EQ(WqMDEstimateMidSize(0, &size), WQMD_ERR_BAD_SIZE);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(WqMDEstimateMidSize(28, &size), WQMD_OK);
  EXPECT_EQ(size, 84u);
  // Three times a stream above 1.4 GB no longer fits 32 bits: the estimate
  // must not wrap to a small buffer.
  EXPECT_EQ(WqMDEstimateMidSize(0x60000000, &size), WQMD_OK);
  EXPECT_EQ(size, 0xFFFFFFFFu);
  EXPECT_EQ(WqMDEstimateMidSize(28, nullptr), WQMD_OK);
}

TEST_F(ConvertTest, WorkedExampleByteForByte) {
  for (uint32_t capacity : {37u, 38u, 200u}) {
    Result result = Convert(kExample, capacity);
    EXPECT_EQ(result.status, WQMD_OK) << capacity;
    EXPECT_EQ(result.size, 37u);
    EXPECT_EQ(result.output, kExampleSmf);
  }
}

TEST_F(ConvertTest, WorkedExampleRefusedForWantOfRoomWithoutWritingPastTheCapacity) {
  const struct {
    uint32_t capacity;
    uint32_t size;  // bytes written when refused
  } cases[] = {
      {36, 33},  // every event fits, the end of track does not
      {32, 29},  // the note-on does not fit
      {29, 22},  // the tempo is refused: 8 bytes are asked for, although it takes 7
      {21, 0},   // not even the headers fit
      {0, 0},
  };
  for (const auto& c : cases) {
    Result result = Convert(kExample, c.capacity);
    EXPECT_EQ(result.status, WQMD_ERR_NO_MEMORY) << c.capacity;
    EXPECT_EQ(result.cause, WQMD_ERR_OUTPUT_FULL) << c.capacity;
    EXPECT_EQ(result.size, c.size) << c.capacity;
    if (c.size >= 22) {
      // An unfinished file: what fitted, with the track length never filled in.
      Bytes written(kExampleSmf.begin(), kExampleSmf.begin() + c.size);
      std::fill(written.begin() + 18, written.begin() + 22, 0);
      EXPECT_EQ(result.output, written) << c.capacity;
    }
  }
}

TEST_F(ConvertTest, EventsAndTemposAreWrittenAsTheyStand) {
  const Bytes tenBytes = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Bytes stream = PlainStream({Concat({
      SubBlock(1, Concat({HeaderEntry(2, 96), HeaderEntry(3, 0), HeaderEntry(3, 60), HeaderEntry(1, 0x0404)})),
      EventsSubBlock({Event(128, NoteOn(0, 60, 100)), Event(0, tenBytes), Event(0x4000, NoteOff(0, 60))}),
      SubBlock(1, Concat({HeaderEntry(3, 2), HeaderEntry(3, 4), HeaderEntry(3, 65535)})),
      EndSubBlock(),
  })});
  EXPECT_EQ(ConvertOk(stream), Smf(96, Concat({
                                           Tempo(1000000),  // 60 bpm; the entry of 0 wrote nothing
                                           {0x81, 0x00, 0x90, 60, 100},
                                           {0x00, 0xF0, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7},
                                           {0x81, 0x80, 0x00, 0x80, 60, 0},
                                           Tempo(0xFFFFFF),  // 2 bpm would need a fourth byte
                                           Tempo(15000000),
                                           Tempo(915),
                                       })));
}

// Every message becomes an event a track can hold, with all its bytes: a
// channel message with its standard data bytes as it stands, F0 as a system
// exclusive event, anything else as an escape event; a delta too long for a
// track goes first as steps of the longest one, each with an empty text event.
TEST_F(ConvertTest, EveryEventIsOneATrackCanHold) {
  const Bytes step = {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00};
  Bytes sixteenSteps;
  for (int i = 0; i < 16; ++i) sixteenSteps.insert(sixteenSteps.end(), step.begin(), step.end());
  const struct {
    const char* name;
    uint32_t ticks;
    Bytes message;
    Bytes written;
  } cases[] = {
      {"note-on", 0, {0x93, 60, 100}, {0x00, 0x93, 60, 100}},
      {"program", 0, {0xC5, 7}, {0x00, 0xC5, 7}},
      {"channel pressure", 0, {0xD1, 64}, {0x00, 0xD1, 64}},
      {"note-on without data", 0, {0x90}, {0x00, 0xF7, 0x01, 0x90}},
      {"note-on short of a byte", 0, {0x90, 60}, {0x00, 0xF7, 0x02, 0x90, 60}},
      {"note-on a byte too long", 0, {0x90, 60, 100, 1}, {0x00, 0xF7, 0x04, 0x90, 60, 100, 1}},
      {"program a byte too long", 0, {0xC0, 5, 6}, {0x00, 0xF7, 0x03, 0xC0, 5, 6}},
      {"timing clock", 0, {0xF8}, {0x00, 0xF7, 0x01, 0xF8}},
      {"system reset", 0, {0xFF}, {0x00, 0xF7, 0x01, 0xFF}},
      {"song position", 0, {0xF2, 1, 2}, {0x00, 0xF7, 0x03, 0xF2, 1, 2}},
      {"GS reset",
       0,
       {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41},
       {0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
      {"GM system on", 0, {0xF0, 0x7E, 0x7F, 0x09, 0x01}, {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
      {"empty system exclusive", 0, {0xF0}, {0x00, 0xF0, 0x01, 0xF7}},
      {"longest delta", 0x0FFFFFFF, {0x80, 60, 0}, {0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0}},
      {"one tick more", 0x10000000, {0x80, 60, 0}, Concat({step, {0x01, 0x80, 60, 0}})},
      {"two steps and two ticks", 0x20000000, {0x80, 60, 0}, Concat({step, step, {0x02, 0x80, 60, 0}})},
      {"largest delta", 0xFFFFFFFF, {0xF8}, Concat({sixteenSteps, {0x0F, 0xF7, 0x01, 0xF8}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = PlainStream({Concat({HeaderSubBlock(96, 120), EventsSubBlock({Event(c.ticks, c.message)})})});
    const Bytes smf = Smf(96, Concat({Tempo(500000), c.written}));
    // Exactly the room it takes; one byte short of the event's room, nothing
    // of the event is written.
    Result result = Convert(stream, Size(smf));
    EXPECT_EQ(result.status, WQMD_OK);
    EXPECT_EQ(result.output, smf);
    // With room for the largest event to spare it is written in place: the
    // same bytes.
    result = Convert(stream, Size(smf) + kMidEventBytesMax);
    EXPECT_EQ(result.status, WQMD_OK);
    EXPECT_EQ(result.output, smf);
    result = Convert(stream, Size(smf) - 5);
    EXPECT_EQ(result.cause, WQMD_ERR_OUTPUT_FULL);
    EXPECT_EQ(result.size, 29u) << "the headers and the tempo only";
  }
}

TEST_F(ConvertTest, RecordWalk) {
  const Bytes header = HeaderSubBlock(96, 120);
  const Bytes on = EventsSubBlock({Event(1, NoteOn(0, 60, 100))});
  const Bytes off = EventsSubBlock({Event(2, NoteOff(0, 60))});
  const Bytes onTrack = {0x01, 0x90, 60, 100};
  const Bytes offTrack = {0x02, 0x80, 60, 0};
  const Bytes eleven = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const struct {
    std::string name;
    Bytes stream;
    Bytes file;
  } cases[] = {
      {"a later timebase starts the file again",
       Stream({MusicRecord(Concat({header, on})), MusicRecord(Concat({SubBlock(1, HeaderEntry(2, 480)), off}))}),
       Smf(480, offTrack)},
      {"records after the end record are not read, others are passed over",
       Stream({LongRecord(5, {1, 2, 3}), EmptyRecord(), MusicRecord(Concat({header, on})), ShortRecord(20),
               LongRecord(11, {9}), MusicRecord(off)}),
       Smf(96, Concat({Tempo(500000), onTrack}))},
      {"the end of music ends its own record only",
       Stream({MusicRecord(Concat({header, on, EndSubBlock(), off})), MusicRecord(off)}),
       Smf(96, Concat({Tempo(500000), onTrack, offTrack}))},
      {"a damaged event loses the rest of its sub-block only",
       Stream({MusicRecord(Concat({header, EventsSubBlock({Event(1, NoteOn(0, 60, 100)), Event(0, eleven),
                                                           Event(5, NoteOn(0, 62, 100))}),
                                   off}))}),
       Smf(96, Concat({Tempo(500000), onTrack, offTrack}))},
      {"a stream cut short converts up to its last whole record",
       [&] {
         Bytes s = Stream({MusicRecord(Concat({header, on})), MusicRecord(off)});
         s.pop_back();
         return s;
       }(),
       Smf(96, Concat({Tempo(500000), onTrack}))},
      {"no timebase before the first event: the default 120",
       Stream({MusicRecord(Concat({SubBlock(1, HeaderEntry(3, 60)), on}))}), Smf(120, Concat({Tempo(1000000), onTrack}))},
      {"a timebase of 0 keeps the one in force",
       Stream({MusicRecord(Concat({SubBlock(1, HeaderEntry(2, 96)), on})),
               MusicRecord(Concat({SubBlock(1, HeaderEntry(2, 0)), off}))}),
       Smf(96, offTrack)},
      {"a first timebase of 0 gives the default", Stream({MusicRecord(Concat({SubBlock(1, HeaderEntry(2, 0)), on}))}),
       Smf(120, onTrack)},
      {"no music at all: an empty track", Stream({LongRecord(5, {1}), ShortRecord(11)}), Smf(120, {})},
      {"nothing after the file header", FileHeader(), Smf(120, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertOk(c.stream), c.file);
  }
}

TEST_F(ConvertTest, DamagedMusicIsRefusedWithTheDecodersCauseAndAnUnfinishedFile) {
  const Bytes good = Concat({HeaderSubBlock(96, 120), EventsSubBlock({Event(0, NoteOn(0, 60, 100))})});
  const struct {
    std::string name;
    Bytes stream;
    uint32_t cause;
    uint32_t size;
  } cases[] = {
      {"first music payload below 4 bytes", PlainStream({{0x00, 0x03, 0x00}}), WQMD_ST_NEED_BLOCK, 0},
      {"unknown compression", PlainStream({{0x00, 0x04, 0x05, 0x00}}), WQMD_ERR_BAD_COMPRESSION, 0},
      {"unknown sub-block kind", PlainStream({good, SubBlock(7, {0, 0})}), WQMD_ERR_CORRUPT, 33},
      {"unknown header entry", PlainStream({Concat({good, SubBlock(1, HeaderEntry(9, 1))})}), WQMD_ERR_CORRUPT, 33},
      {"header entry cut short", PlainStream({Concat({good, SubBlock(1, {2, 0x60})})}), WQMD_ERR_CORRUPT, 33},
      {"sub-block past the data", PlainStream({Concat({good, {0x05, 0x02, 0x80}})}), WQMD_ERR_CORRUPT, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result result = Convert(c.stream, 1000);
    EXPECT_EQ(result.status, WQMD_ERR_NO_MEMORY);
    EXPECT_EQ(result.cause, c.cause);
    EXPECT_EQ(result.size, c.size);
    EXPECT_EQ(engine->player.reader.readerWorkArea, nullptr);
  }
}

TEST_F(ConvertTest, APayloadLargerThanTheWorkBufferReachesTheHostAsSuch) {
  // No record of the format exceeds the 40000-byte buffer, so the buffer is
  // made to look smaller: the example's 16-byte block fits, a 17-byte one not.
  const Bytes first = {0x06, 0x01, 0x02, 0x60, 0x00, 0x03, 0x78, 0x00, 0x04, 0x02, 0x00, 0x90, 0x3C, 0x64, 0x00, 0x03};
  const Bytes stream = PlainStream({first, Concat({first, {0x00}})});
  const uint32_t realSize = engine->work.size;
  engine->work.size = Size(first);
  Result result = Convert(stream, 100);
  engine->work.size = realSize;
  EXPECT_EQ(result.status, WQMD_ERR_RECORD_TOO_BIG);
  EXPECT_EQ(result.cause, WQMD_ERR_RECORD_TOO_BIG);
  EXPECT_EQ(result.size, 33u);  // what the first record wrote
}

TEST_F(ConvertTest, RefusedWhileThePlayHoldsTheReader) {
  auto expectBusy = [] {
    Bytes output(64, kUntouched);
    uint32_t size = 1234;
    EXPECT_EQ(WqMDKruToMid(kExample.data(), Size(kExample), output.data(), 64, &size), WQMD_ERR_BUSY);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(output, Bytes(64, kUntouched));
  };
  uint32_t id = 0;
  ASSERT_EQ(WqMDOpen(&id), WQMD_OK);
  uint32_t consumed = 0;
  ASSERT_EQ(WqMDInputStream(id, kExample.data(), Size(kExample), &consumed), WQMD_OK);
  ASSERT_EQ(WqMDSetEOFMark(id), WQMD_OK);
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  expectBusy();
  EXPECT_EQ(WqMDTerminatePlay(id, nullptr), WQMD_OK);
  ASSERT_EQ(engine->player.reader.readerWorkArea, nullptr);

  // The reader's work area is the sign, whoever opened it.
  ASSERT_EQ(ReaderOpen(&engine->streams, id, &engine->player.reader), WQMD_OK);
  expectBusy();
  ReaderClose(&engine->streams, &engine->player.reader);
  EXPECT_EQ(WqMDClose(id), WQMD_OK);
  EXPECT_EQ(ConvertOk(kExample), kExampleSmf);
}

TEST_F(ConvertTest, HostPointersAndAMissingEngine) {
  Bytes output(64, kUntouched);
  uint32_t size = 1234;
  EXPECT_EQ(WqMDKruToMid(kExample.data(), Size(kExample), output.data(), 64, nullptr), WQMD_OK);
  EXPECT_EQ(Bytes(output.begin(), output.begin() + 37), kExampleSmf);
  EXPECT_EQ(WqMDKruToMid(nullptr, Size(kExample), output.data(), 64, &size), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDKruToMid(kExample.data(), Size(kExample), nullptr, 64, &size), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(size, 1234u);
  // No room at all is a refusal for want of room, not a crash.
  EXPECT_EQ(WqMDKruToMid(kExample.data(), Size(kExample), nullptr, 0, &size), WQMD_ERR_NO_MEMORY);
  EXPECT_EQ(size, 0u);

  WqSimProcessDetach();
  ASSERT_EQ(engine, nullptr);
  size = 1234;
  EXPECT_EQ(WqMDKruToMid(kExample.data(), Size(kExample), output.data(), 64, &size), WQMD_ERR_NO_MEMORY);
  EXPECT_EQ(size, 1234u);
  WqSimProcessAttach();
}

TEST_F(ConvertTest, EveryAllocationRefusedInTurnReleasesWhatWasTaken) {
  uint32_t firstId = 0;
  ASSERT_EQ(WqMDOpen(&firstId), WQMD_OK);
  ASSERT_EQ(WqMDClose(firstId), WQMD_OK);
  bool converted = false;
  uint32_t refusals = 0;
  for (uint32_t skip = 0; skip < 16 && !converted; ++skip) {
    SCOPED_TRACE(skip);
    WqSimFailAlloc(skip, 1);
    Bytes output(64, kUntouched);
    uint32_t size = 1234;
    const uint32_t status = KruToMid(engine, kExample.data(), Size(kExample), output.data(), 64, &size);
    WqSimFailAlloc(0, 0);
    EXPECT_EQ(engine->player.reader.readerWorkArea, nullptr);
    if (status == WQMD_OK) {
      converted = true;
      EXPECT_EQ(Bytes(output.begin(), output.begin() + 37), kExampleSmf);
    } else {
      ++refusals;
      EXPECT_EQ(status, WQMD_ERR_NO_MEMORY);
      EXPECT_EQ(size, 1234u);
      EXPECT_EQ(output, Bytes(64, kUntouched));
    }
  }
  EXPECT_TRUE(converted);
  EXPECT_GE(refusals, 1u);  // the decoder's work area
  // Each conversion used up one identifier and left no stream open.
  uint32_t id = 0;
  ASSERT_EQ(WqMDOpen(&id), WQMD_OK);
  EXPECT_GT(id, firstId + 1);
  EXPECT_EQ(WqMDClose(id), WQMD_OK);
  for (uint32_t slot = 0; slot < engine->streams.capacity; ++slot) EXPECT_EQ(engine->streams.records[slot].id, 0u) << slot;
}

// The compressed form: the marker, then the lossless block.
Bytes CompressedBlock(const Bytes& subBlocks) {
  Bytes out(WqLosslessCompressBound(Size(subBlocks)) + 4);
  uint32_t length = 0;
  EXPECT_EQ(WqLosslessCompressBlock(subBlocks.data(), Size(subBlocks), out.data() + 4, Size(out) - 4, &length),
            WQLOSSLESS_OK);
  out.resize(length + 4);
  out[0] = 0x00;
  out[1] = 0x04;
  out[2] = 0x02;
  out[3] = 0x00;
  return out;
}

TEST_F(ConvertTest, CompressedStreamOutgrowsTheEstimateAndConvertsOnceTheBufferGrows) {
  // 27 sub-blocks of 63 identical notes: under 7000 bytes of data that the
  // codec packs into a few dozen bytes, and that expand to 6804 bytes of events.
  Bytes notes;
  for (int i = 0; i < 63; ++i) notes = Concat({notes, Event(0, NoteOn(0, 60, 100))});
  Bytes many = HeaderSubBlock(96, 120);
  for (int i = 0; i < 27; ++i) many = Concat({many, SubBlock(2, notes)});
  const Bytes tail = Concat({EventsSubBlock({Event(7, NoteOff(0, 60))}), EndSubBlock()});

  const Bytes plain = PlainStream({many, tail});
  const Bytes compressed = Concat({FileHeader(), MusicRecord(CompressedBlock(many)), MusicRecord(CompressedBlock(tail))});
  const Bytes expected = ConvertOk(plain);
  ASSERT_EQ(expected.size(), 22u + 7 + 27 * 63 * 4 + 4 + 4);

  uint32_t capacity = 0;
  ASSERT_EQ(WqMDEstimateMidSize(Size(compressed), &capacity), WQMD_OK);
  ASSERT_LT(capacity, expected.size());
  Result result = Convert(compressed, capacity);
  EXPECT_EQ(result.status, WQMD_ERR_NO_MEMORY);
  EXPECT_EQ(result.cause, WQMD_ERR_OUTPUT_FULL);

  // What the command-line host does: grow while the refusal is for want of room.
  uint32_t tries = 0;
  while (result.cause == WQMD_ERR_OUTPUT_FULL && tries++ < 8) result = Convert(compressed, capacity *= 2);
  EXPECT_EQ(result.status, WQMD_OK);
  EXPECT_EQ(result.output, expected);
}

// The extended conversion tells the host the real cause, and for want of
// room the size that the file needs, so that one retry is enough.
TEST_F(ConvertTest, TheExtendedConversionTellsTheCauseAndTheSizeNeeded) {
  Bytes output(64, kUntouched);
  uint32_t size = 0;
  uint32_t needed = 99;
  EXPECT_EQ(WqMDKruToMidEx(kExample.data(), Size(kExample), output.data(), 36, &size, &needed),
            WQMD_ERR_OUTPUT_FULL);
  EXPECT_EQ(needed, Size(kExampleSmf));
  EXPECT_EQ(output[36], kUntouched);
  EXPECT_EQ(WqMDKruToMidEx(kExample.data(), Size(kExample), output.data(), needed, &size, &needed), WQMD_OK);
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(Bytes(output.begin(), output.begin() + size), kExampleSmf);
  // A refusal for want of room with no size variables at all.
  EXPECT_EQ(WqMDKruToMidEx(kExample.data(), Size(kExample), nullptr, 0, nullptr, nullptr), WQMD_ERR_OUTPUT_FULL);

  const Bytes good = Concat({HeaderSubBlock(96, 120), EventsSubBlock({Event(0, NoteOn(0, 60, 100))})});
  const struct {
    const char* name;
    Bytes stream;
    uint32_t status;
  } refusals[] = {
      {"damaged music", PlainStream({good, SubBlock(7, {0, 0})}), WQMD_ERR_CORRUPT},
      {"unknown compression", PlainStream({{0x00, 0x04, 0x05, 0x00}}), WQMD_ERR_BAD_COMPRESSION},
      {"damaged compressed block", Concat({FileHeader(), MusicRecord({0x00, 0x04, 0x02, 0x00, 1, 2, 3})}),
       WQLOSSLESS_ERR_MALFORMED},
      {"empty stream", Bytes{}, WQMD_ERR_BAD_SIZE},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    needed = 99;
    EXPECT_EQ(WqMDKruToMidEx(c.stream.data(), Size(c.stream), output.data(), 64, &size, &needed), c.status);
    EXPECT_EQ(needed, 0u);
  }
  EXPECT_EQ(WqMDKruToMidEx(nullptr, 5, output.data(), 64, &size, &needed), WQMD_ERR_BAD_PARAM);

  WqSimProcessDetach();
  needed = 99;
  EXPECT_EQ(WqMDKruToMidEx(kExample.data(), Size(kExample), output.data(), 64, &size, &needed),
            WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(needed, 0u);
  WqSimProcessAttach();
}

}  // namespace
}  // namespace wqmd::test

namespace wqmd::test {
namespace {

// The size needed is the least capacity that succeeds, also where the room
// asked for exceeds the file: the 8 bytes before a tempo event, and a file
// that a later timebase entry starts again at 22 bytes.
TEST_F(ConvertTest, TheSizeNeededIsTheLeastCapacityThatSucceeds) {
  const Bytes header = HeaderSubBlock(96, 120);
  const struct {
    const char* name;
    Bytes stream;
    uint32_t needed;
  } cases[] = {
      {"the worked example", kExample, 37},
      {"a tempo, then a timebase that starts the file again",
       Stream({MusicRecord(SubBlock(1, Concat({HeaderEntry(3, 120), HeaderEntry(2, 96)})))}), 30},
      {"a tempo last: the file's length", Stream({MusicRecord(Concat({header, EventsSubBlock({Event(1, NoteOn(0, 60, 1))}),
                                                                     SubBlock(1, HeaderEntry(3, 60))}))}),
       22 + 7 + 4 + 7 + 4},
      {"a long file restarted short",
       Stream({MusicRecord(Concat({header, EventsSubBlock({Event(1, NoteOn(0, 60, 1)), Event(1, NoteOn(0, 61, 1)),
                                                           Event(1, NoteOn(0, 62, 1))})})),
               MusicRecord(SubBlock(1, HeaderEntry(2, 480)))}),
       22 + 7 + 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes output(c.needed + 64, kUntouched);
    uint32_t size = 0;
    uint32_t needed = 0;
    EXPECT_EQ(WqMDKruToMidEx(c.stream.data(), Size(c.stream), output.data(), 0, &size, &needed),
              WQMD_ERR_OUTPUT_FULL);
    EXPECT_EQ(needed, c.needed);
    uint32_t again = 0;
    EXPECT_EQ(WqMDKruToMidEx(c.stream.data(), Size(c.stream), output.data(), needed - 1, &size, &again),
              WQMD_ERR_OUTPUT_FULL);
    EXPECT_EQ(again, needed);
    EXPECT_EQ(WqMDKruToMidEx(c.stream.data(), Size(c.stream), output.data(), needed, &size, &again), WQMD_OK);
    EXPECT_EQ(output[needed], kUntouched);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + size), ConvertOk(c.stream));
  }
}

// The checked conversion refuses every kind of damage that the conversion
// itself passes over, says where it is, and with salvage writes what can be
// read, as the plain conversion does.
TEST_F(ConvertTest, TheCheckedConversionRefusesDamageAndSalvagesOnRequest) {
  const Bytes header = HeaderSubBlock(96, 120);
  const Bytes on = EventsSubBlock({Event(1, NoteOn(0, 60, 100))});
  const Bytes off = EventsSubBlock({Event(2, NoteOff(0, 60))});
  const Bytes eleven = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const Bytes first = MusicRecord(Concat({header, on}));
  const uint32_t second = 8 + Size(first);  // where the second record begins
  const Bytes whole = Stream({first, MusicRecord(off), ShortRecord(11)});
  Bytes cut = Stream({first, MusicRecord(off)});
  cut.pop_back();
  const struct {
    const char* name;
    Bytes stream;
    uint32_t refused;  // without salvage
    WqMDConvertReport report;
    Bytes salvaged;  // the file with salvage
  } cases[] = {
      {"a whole stream", whole, WQMD_OK, {0, 2, 0, 0, 0, WQMD_NO_DAMAGE, 0}, ConvertOk(whole)},
      {"an event that does not parse",
       Stream({first, MusicRecord(EventsSubBlock({Event(2, NoteOff(0, 60)), Event(0, eleven), Event(1, NoteOn(0, 1, 1))})),
               MusicRecord(on)}),
       WQMD_ERR_CORRUPT,
       {0, 3, 1, 0, 0, second, 0},
       Smf(96, Concat({Tempo(500000), {0x01, 0x90, 60, 100}, {0x02, 0x80, 60, 0}, {0x01, 0x90, 60, 100}}))},
      {"a stream cut short", cut, WQMD_ERR_CORRUPT, {0, 1, 0, 0, Size(MusicRecord(off)) - 1, second, 0},
       Smf(96, Concat({Tempo(500000), {0x01, 0x90, 60, 100}}))},
      {"a block the decoder refuses", Stream({first, MusicRecord(SubBlock(7, {0})), MusicRecord(off)}),
       WQMD_ERR_CORRUPT, {0, 1, 0, 2, 0, second, WQMD_ERR_CORRUPT},
       Smf(96, Concat({Tempo(500000), {0x01, 0x90, 60, 100}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const uint32_t capacity : {0u, 1000u}) {
      Bytes output(1000, kUntouched);
      uint32_t size = 99;
      uint32_t needed = 99;
      WqMDConvertReport report{};
      report.size = sizeof report;
      const uint32_t status =
          WqMDKruToMidChecked(c.stream.data(), Size(c.stream), 0, output.data(), capacity, &size, &needed, &report);
      EXPECT_EQ(status, capacity == 0 && c.refused == WQMD_OK ? WQMD_ERR_OUTPUT_FULL : c.refused);
      if (c.refused != WQMD_OK) {
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(needed, 0u);
      }
      EXPECT_EQ(report.damagedSubBlocks, c.report.damagedSubBlocks);
      EXPECT_EQ(report.skippedRecords, c.report.skippedRecords);
      EXPECT_EQ(report.cutBytes, c.report.cutBytes);
      EXPECT_EQ(report.firstDamageOffset, c.report.firstDamageOffset);
      EXPECT_EQ(report.refusal, c.report.refusal);
    }
    Bytes output(1000, kUntouched);
    uint32_t size = 0;
    WqMDConvertReport report{};
    report.size = sizeof report;
    EXPECT_EQ(WqMDKruToMidChecked(c.stream.data(), Size(c.stream), WQMD_CONVERT_SALVAGE, output.data(), 1000, &size,
                                  nullptr, &report),
              WQMD_OK);
    EXPECT_EQ(Bytes(output.begin(), output.begin() + size), c.salvaged);
    EXPECT_EQ(report.events, c.report.events);
    EXPECT_EQ(report.firstDamageOffset, c.report.firstDamageOffset);
  }
  WqMDConvertReport small{};
  small.size = sizeof small - 1;
  EXPECT_EQ(WqMDKruToMidChecked(whole.data(), Size(whole), 0, nullptr, 0, nullptr, nullptr, &small),
            WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDKruToMidChecked(whole.data(), Size(whole), 2, nullptr, 0, nullptr, nullptr, nullptr),
            WQMD_ERR_BAD_PARAM);
}

}  // namespace
}  // namespace wqmd::test
