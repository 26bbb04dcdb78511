// The Kru stream writer: the layout it writes, its limits, and its timing
// against the file's exact times, decoded by the library's own decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "format/writer/kru_writer.h"
#include "support/corpus.h"
#include "support/kru_builder.h"
#include "wqlossless.h"

namespace wqmd {
namespace {

using test::Bytes;

SmfEvent Channel(uint64_t tick, std::initializer_list<uint8_t> bytes) {
  SmfEvent e{tick, 0, {0, 0, 0}, static_cast<uint8_t>(bytes.size())};
  std::copy(bytes.begin(), bytes.end(), e.bytes);
  return e;
}

// An SMF held in memory with exact times for its events.
SmfFile Synthetic(uint32_t division, std::vector<SmfTempo> tempos, std::vector<SmfEvent> events) {
  SmfFile file;
  file.format = 0;
  file.trackCount = 1;
  file.division = division;
  file.timeDen = division;
  file.tempos = std::move(tempos);
  uint64_t micros = file.InitialMicrosPerQuarter();
  uint64_t clockTick = 0;
  uint64_t clockNum = 0;
  size_t next = 0;
  for (SmfEvent& e : events) {
    while (next < file.tempos.size() && file.tempos[next].tick <= e.tick) {
      clockNum += (file.tempos[next].tick - clockTick) * micros;
      clockTick = file.tempos[next].tick;
      micros = file.tempos[next++].microsPerQuarter;
    }
    e.timeNum = clockNum + (e.tick - clockTick) * micros;
  }
  file.events = std::move(events);
  return file;
}

Bytes Write(const SmfFile& smf, bool compressed, KruWriterReport* report = nullptr) {
  Bytes out;
  KruWriterOptions options;
  options.compressed = compressed;
  EXPECT_EQ(KruWrite(smf, options, &out, report), KruWriteStatus::kOk);
  return out;
}

struct Record {
  uint32_t type;
  Bytes payload;
};
std::vector<Record> Records(const Bytes& stream) {
  std::vector<Record> out;
  size_t pos = 8;
  while (pos < stream.size()) {
    uint8_t b0 = stream[pos];
    if ((b0 & 0xC0) == 0xC0) {
      out.push_back({b0 & 0x3Fu, {}});
      pos += 1;
      continue;
    }
    EXPECT_LT(b0, 0x80) << "only long and short records are written";
    uint32_t n = b0 + stream[pos + 1] * 128u;
    EXPECT_LE(pos + n + 2, stream.size());
    out.push_back({stream[pos + 2], Bytes(stream.begin() + static_cast<long>(pos) + 3,
                                          stream.begin() + static_cast<long>(pos + n + 2))});
    pos += n + 2;
  }
  return out;
}

Bytes Expand(const Bytes& payload) {
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 4), (Bytes{0x00, 0x04, 0x02, 0x00}));
  uint32_t handle = 0;
  EXPECT_EQ(WqLosslessDecompressCreate(&handle), WQLOSSLESS_OK);
  Bytes out(7000);
  uint8_t info[28] = {28};
  EXPECT_EQ(WqLosslessDecompressBlock(handle, payload.data() + 4, static_cast<uint32_t>(payload.size() - 4),
                                      out.data(), 7000, info),
            WQLOSSLESS_OK);
  WqLosslessDecompressDestroy(handle);
  out.resize(info[16] | info[17] << 8);
  return out;
}

TEST(KruWriter, WritesHeaderEventsEndAndEndRecord) {
  SmfFile smf = Synthetic(96, {}, {Channel(0, {0x90, 0x3C, 0x64}), Channel(96, {0x80, 0x3C, 0x00}),
                                   Channel(96, {0xC2, 0x07})});
  using namespace test;
  Bytes expected = Concat({FileHeader(3),
                           MusicRecord(Concat({HeaderSubBlock(96, 120),
                                               EventsSubBlock({Event(0, NoteOn(0, 0x3C, 0x64)),
                                                               Event(96, NoteOff(0, 0x3C)), Event(0, Program(2, 7))}),
                                               EndSubBlock()})),
                           ShortRecord(11)});
  KruWriterReport report;
  EXPECT_EQ(Write(smf, false, &report), expected);
  EXPECT_EQ(report.events, 3u);
  EXPECT_EQ(report.blocks, 1u);
  EXPECT_EQ(report.durationMs, 500u);

  // The compressed form holds the same sub-block data behind the marker.
  std::vector<Record> records = Records(Write(smf, true));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Expand(records[0].payload), Records(expected)[0].payload);
  EXPECT_EQ(records[1].type, 11u);
}

// Short SysEx messages go into the stream as they are, and the conversion
// writes them back as the file had them.
TEST(KruWriter, CarriesShortSysExThroughTheConversion) {
  const Bytes track = {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7,                          // GM System On
                       0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7,  // GS reset
                       0x60, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  Bytes smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0,
               static_cast<uint8_t>(track.size())};
  smf.insert(smf.end(), track.begin(), track.end());
  Bytes stream;
  KruWriterOptions options;
  options.timebase = KruTimebase::kFile;
  KruWriterReport report;
  ASSERT_EQ(KruWriteFromSmf(smf.data(), smf.size(), options, &stream, &report), KruWriteStatus::kOk);
  EXPECT_EQ(report.events, 4u);
  EXPECT_EQ(report.droppedSysEx, 0u);

  ASSERT_EQ(WqMDStartUp(), WQMD_OK);
  Bytes mid(4096);
  uint32_t size = 0;
  EXPECT_EQ(WqMDKruToMid(stream.data(), static_cast<uint32_t>(stream.size()), mid.data(),
                         static_cast<uint32_t>(mid.size()), &size),
            WQMD_OK);
  WqMDShutDown();
  // The conversion adds its tempo event at the start; everything after it is
  // the file's track.
  const Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
  ASSERT_EQ(size, smf.size() + tempo.size());
  EXPECT_EQ(Bytes(mid.begin() + 22, mid.begin() + 29), tempo);
  EXPECT_EQ(Bytes(mid.begin() + 29, mid.begin() + size), track);
}

TEST(KruWriter, KeepsBlocksAndSubBlocksWithinTheirLimits) {
  // Long deltas (4-byte groups) and many events fill several blocks.
  std::vector<SmfEvent> events;
  for (uint32_t i = 0; i < 20000; ++i) {
    events.push_back(Channel(uint64_t{i} * 3000000, {static_cast<uint8_t>(0x90 | (i % 16)), 60, 100}));
  }
  SmfFile smf = Synthetic(960, {}, events);
  for (bool compressed : {false, true}) {
    KruWriterReport report;
    std::vector<Record> records = Records(Write(smf, compressed, &report));
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.back().type, 11u);
    records.pop_back();
    uint64_t dataBytes = 0;
    for (size_t r = 0; r < records.size(); ++r) {
      EXPECT_EQ(records[r].type, 62u);
      Bytes data = compressed ? Expand(records[r].payload) : records[r].payload;
      EXPECT_LE(data.size(), kWriterBlockDataLimit);
      dataBytes += data.size();
      size_t pos = 0;
      while (pos < data.size()) {
        uint32_t length = data[pos] + 1u;  // kind byte included
        EXPECT_LE(length, kWriterSubBlockLimit);
        EXPECT_LE(pos + 1 + length, data.size()) << "a sub-block straddles two blocks";
        if (r == 0 && pos == 0) {
          EXPECT_EQ(data[1], 1) << "the header sub-block comes first";
        }
        pos += 1 + length;
      }
    }
    EXPECT_EQ(dataBytes, report.subBlockBytes);
    EXPECT_EQ(report.blocks, records.size());
    std::vector<WqMDMidiEvent> decoded = test::DecodeStream(Write(smf, compressed));
    ASSERT_EQ(decoded.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i) ASSERT_EQ(decoded[i].message, test::PackedMessage(events[i])) << i;
  }
}

// Decodes the stream and checks every event's time against the file's.
uint64_t WorstDecodedErrorUs(const SmfFile& smf, const Bytes& stream) {
  std::vector<WqMDMidiEvent> decoded = test::DecodeStream(stream);
  EXPECT_EQ(decoded.size(), smf.events.size());
  uint64_t timeMs = 0;
  double worst = 0;
  for (size_t i = 0; i < decoded.size() && i < smf.events.size(); ++i) {
    timeMs += decoded[i].delay;
    double fileMs = static_cast<double>(smf.events[i].timeNum) / (smf.timeDen * 1000.0);
    worst = std::max(worst, std::fabs(static_cast<double>(timeMs) - fileMs));
  }
  return static_cast<uint64_t>(std::ceil(worst * 1000));
}

// Converts the stream to a Standard MIDI File and checks every event's time
// there against the file's.
uint64_t WorstConvertedErrorUs(const SmfFile& smf, const Bytes& stream) {
  EXPECT_EQ(WqMDStartUp(), WQMD_OK);
  Bytes mid(1 << 20);
  uint32_t size = 0;
  EXPECT_EQ(WqMDKruToMid(stream.data(), static_cast<uint32_t>(stream.size()), mid.data(),
                         static_cast<uint32_t>(mid.size()), &size),
            WQMD_OK);
  WqMDShutDown();
  SmfFile converted;
  EXPECT_EQ(SmfRead(mid.data(), size, &converted), SmfStatus::kOk);
  EXPECT_EQ(converted.events.size(), smf.events.size());
  double worst = 0;
  for (size_t i = 0; i < converted.events.size() && i < smf.events.size(); ++i) {
    double ms = static_cast<double>(converted.events[i].timeNum) / (converted.timeDen * 1000.0);
    worst = std::max(worst, std::fabs(ms - static_cast<double>(smf.events[i].timeNum) / (smf.timeDen * 1000.0)));
  }
  return static_cast<uint64_t>(std::ceil(worst * 1000));
}

TEST(KruWriter, HalfHourAtTempoChangesStaysWithinAMillisecond) {
  // Thirty minutes of sixteenth notes, at tempos that are no whole number of
  // beats per minute and change along the way.
  const uint32_t division = 480;
  std::vector<SmfTempo> tempos = {{0, 511247}, {480 * 600, 432719}, {480 * 1900, 617283}, {480 * 3300, 498761}};
  std::vector<SmfEvent> events;
  for (uint64_t tick = 0; tick < uint64_t{480} * 3700; tick += 120) {
    events.push_back(Channel(tick, {0x90, static_cast<uint8_t>(40 + tick % 40), 90}));
    events.push_back(Channel(tick + 60, {0x80, static_cast<uint8_t>(40 + tick % 40), 0}));
  }
  SmfFile smf = Synthetic(division, tempos, events);
  ASSERT_GT(smf.PlayingTimeUs(), 30u * 60 * 1000000);
  KruWriterReport report;
  Bytes stream = Write(smf, true, &report);
  EXPECT_LT(report.worstErrorUs, 1000u);
  EXPECT_EQ(WorstDecodedErrorUs(smf, stream), report.worstErrorUs) << "the writer's clock is the decoder's";
  // Whole tempos drift by 0.3 to 0.5% from these: a change every few events.
  EXPECT_LT(report.tempoEntries, events.size() / 2);
  EXPECT_NEAR(static_cast<double>(report.durationMs), smf.PlayingTimeUs() / 1000.0, 1.0);
}

// Eighth notes at 96 ticks per quarter note for that many quarters, each
// released 4 ticks before the next.
std::vector<SmfEvent> EighthNotes(uint64_t quarters) {
  std::vector<SmfEvent> events;
  for (uint64_t tick = 0; tick < 96 * quarters; tick += 48) {
    events.push_back(Channel(tick, {0x90, 60, 1}));
    events.push_back(Channel(tick + 44, {0x80, 60, 0}));
  }
  return events;
}

TEST(KruWriter, ANearlyWholeTempoNeedsFewEntries) {
  // 119.99976 beats per minute, as sequencers round 120: an hour of eighth
  // notes, each released 4 ticks before the next.  The slow drift is taken
  // back by one-delta detours on the short deltas.
  std::vector<SmfEvent> events = EighthNotes(7200);
  SmfFile smf = Synthetic(96, {{0, 500001}}, events);
  KruWriterReport report;
  Bytes stream = Write(smf, true, &report);
  EXPECT_LT(report.tempoEntries, events.size() / 100);
  EXPECT_LT(WorstDecodedErrorUs(smf, stream), 1000u);
}

TEST(KruWriter, TheFineTimebaseTimesLongDeltasAtAnyTempo) {
  // Half notes at 119.5 beats per minute: no whole tempo times a 1004 ms
  // delta to the millisecond at the file's timebase; the fine one does.
  std::vector<SmfEvent> events;
  for (uint64_t tick = 0; tick < 96 * 2000; tick += 192) events.push_back(Channel(tick, {0x90, 60, 1}));
  SmfFile smf = Synthetic(96, {{0, 502092}}, events);
  KruWriterOptions options;
  options.timebase = KruTimebase::kFine;
  Bytes stream;
  KruWriterReport report;
  ASSERT_EQ(KruWrite(smf, options, &stream, &report), KruWriteStatus::kOk);
  EXPECT_LT(report.worstErrorUs, 1000u);
  EXPECT_EQ(WorstDecodedErrorUs(smf, stream), report.worstErrorUs);
  EXPECT_EQ(report.division, 1u);
  std::vector<WqMDMidiEvent> decoded = test::DecodeStream(stream);
  ASSERT_EQ(decoded.size(), events.size());

  KruWriterReport fileTimebase;
  options.timebase = KruTimebase::kFile;
  ASSERT_EQ(KruWrite(smf, options, &stream, &fileTimebase), KruWriteStatus::kOk);
  EXPECT_EQ(fileTimebase.division, 96u);
  EXPECT_GT(fileTimebase.worstErrorUs, 1000u) << "whole beats per minute step by 0.8%";

  // The default takes the largest timebase that times both the player and
  // the converted file within 1 ms: half the file's, where 119.5 beats per
  // minute is a whole 239.
  KruWriterReport chosen;
  stream = Write(smf, false, &chosen);
  EXPECT_EQ(chosen.division, 48u);
  EXPECT_LT(chosen.WorstUs(), 1000u);
  EXPECT_EQ(WorstDecodedErrorUs(smf, stream), chosen.worstErrorUs);
  EXPECT_EQ(WorstConvertedErrorUs(smf, stream), chosen.worstSmfErrorUs);
}

TEST(KruWriter, TheConvertedFileStaysOnTimeAsItFallsBehindThePlayer) {
  // 124.0002 beats per minute for twelve minutes: the conversion's whole
  // 483870 microseconds per quarter note fall 1.5 ms behind the decoder's
  // exact time by the end, so the decoder is held late enough for both.
  // The detours are taken on the short deltas.
  SmfFile smf = Synthetic(96, {{0, 483870}}, EighthNotes(1550));
  KruWriterReport report;
  Bytes stream = Write(smf, true, &report);
  EXPECT_EQ(report.division, 96u);
  EXPECT_LT(report.worstErrorUs, 1000u);
  EXPECT_LT(report.worstSmfErrorUs, 1000u);
  EXPECT_EQ(WorstDecodedErrorUs(smf, stream), report.worstErrorUs);
  EXPECT_EQ(WorstConvertedErrorUs(smf, stream), report.worstSmfErrorUs);
}

TEST(KruWriter, CarriesTheEndOfTheLongestTrackAsASilentMessage) {
  // The last note ends at one second, the longest track two seconds later.
  SmfFile smf = Synthetic(96, {}, {Channel(0, {0x90, 60, 100}), Channel(192, {0x80, 60, 0})});
  smf.lastTick = 192 + 576;
  KruWriterReport report;
  Bytes stream = Write(smf, false, &report);
  EXPECT_TRUE(report.endPause);
  EXPECT_EQ(report.events, 2u);
  EXPECT_EQ(report.durationMs, 4000u);
  std::vector<WqMDMidiEvent> decoded = test::DecodeStream(stream);
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded[2].delay, 3000u);
  EXPECT_EQ(decoded[2].message, 0x90u) << "key 0 at velocity 0 on channel 0";

  // A file that ends on its last message gets no such message.
  smf.lastTick = 192;
  EXPECT_EQ(test::DecodeStream(Write(smf, false, &report)).size(), 2u);
  EXPECT_FALSE(report.endPause);
  EXPECT_EQ(report.durationMs, 1000u);
}

TEST(KruWriter, LongDeltasAtAWholeTempoAreExact) {
  // A rest of 100000 ticks is beyond what 32-bit tick arithmetic times.
  SmfFile smf = Synthetic(96, {{0, 600000}}, {Channel(0, {0x90, 60, 1}), Channel(100000, {0x80, 60, 0})});
  KruWriterReport report;
  Bytes stream = Write(smf, false, &report);
  EXPECT_EQ(report.durationMs, 625000u);
  EXPECT_EQ(WorstDecodedErrorUs(smf, stream), 0u);
}

TEST(KruWriter, RefusesDeltasBeyond32Bits) {
  SmfFile smf = Synthetic(96, {}, {Channel(0, {0x90, 60, 1}), Channel(uint64_t{1} << 33, {0x80, 60, 0})});
  Bytes out{1, 2, 3};
  EXPECT_EQ(KruWrite(smf, {}, &out, nullptr), KruWriteStatus::kDeltaTooLong);
  EXPECT_EQ(out, (Bytes{1, 2, 3})) << "nothing written on failure";
}

TEST(KruWriter, ReportsTheFileReadersError) {
  const uint8_t junk[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 9};
  SmfStatus smfStatus = SmfStatus::kOk;
  Bytes out;
  EXPECT_EQ(KruWriteFromSmf(junk, sizeof junk, {}, &out, nullptr, &smfStatus), KruWriteStatus::kBadSmf);
  EXPECT_EQ(smfStatus, SmfStatus::kBadChunkLength);
}

}  // namespace
}  // namespace wqmd
