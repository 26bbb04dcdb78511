// The Standard MIDI File reader: track merging, running status, what is
// skipped, and refusal of malformed files without reading past them.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "format/writer/smf_reader.h"

namespace wqmd {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
Bytes Chunk(const char* id, const Bytes& body) {
  Bytes out(id, id + 4);
  Bytes length = Be32(static_cast<uint32_t>(body.size()));
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes Smf(uint16_t format, uint16_t division, std::initializer_list<Bytes> tracks) {
  Bytes out = Chunk("MThd", {0, static_cast<uint8_t>(format), 0, static_cast<uint8_t>(tracks.size()),
                             static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)});
  for (const Bytes& track : tracks) {
    Bytes chunk = Chunk("MTrk", track);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}
const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};
Bytes Track(std::initializer_list<Bytes> events, bool endOfTrack = true) {
  Bytes out;
  for (const Bytes& e : events) out.insert(out.end(), e.begin(), e.end());
  if (endOfTrack) out.insert(out.end(), kEndOfTrack.begin(), kEndOfTrack.end());
  return out;
}

struct Plain {
  uint64_t tick;
  Bytes bytes;
  bool operator==(const Plain&) const = default;
};
std::vector<Plain> Events(const SmfFile& file) {
  std::vector<Plain> out;
  for (const SmfEvent& e : file.events) out.push_back({e.tick, Bytes(e.bytes, e.bytes + e.length)});
  return out;
}

TEST(SmfReader, MergesTracksInTimeOrderWithTempoMapTimes) {
  // Track 0: tempo 250000 us at tick 0 (240 bpm), 1000000 us at tick 96.
  Bytes conductor = Track({{0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}, {0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}});
  // Track 1: note on at 0, running-status note on at 96 (after a meta), off at 192.
  Bytes melody = Track({{0x00, 0x90, 0x3C, 0x64}, {0x00, 0xFF, 0x01, 0x01, 'x'}, {0x60, 0x40, 0x64},
                        {0x60, 0x80, 0x3C, 0x00}});
  // Track 2: program change at 96, ties with track 1 and comes after it; a
  // SysEx too long for a Kru message.
  Bytes bass = Track({{0x00, 0xF0, 0x0B, 0x7E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7}, {0x60, 0xC1, 0x05}});
  SmfFile file;
  ASSERT_EQ(SmfRead(Smf(1, 96, {conductor, melody, bass}).data(), Smf(1, 96, {conductor, melody, bass}).size(),
                    &file),
            SmfStatus::kOk);
  std::vector<Plain> expected = {
      {0, {0x90, 0x3C, 0x64}}, {96, {0x90, 0x40, 0x64}}, {96, {0xC1, 0x05}}, {192, {0x80, 0x3C, 0x00}}};
  EXPECT_EQ(Events(file), expected);
  EXPECT_EQ(file.metaCount, 2u + 3u + 1u);  // two tempos, three ends of track, one text
  EXPECT_EQ(file.sysexCount, 1u);
  ASSERT_EQ(file.tempos.size(), 2u);
  // 96 ticks at 240 bpm = 250 ms, then 96 ticks at 60 bpm = 1000 ms.
  EXPECT_EQ(file.events[1].timeNum / file.timeDen, 250000u);
  EXPECT_EQ(file.PlayingTimeUs(), 1250000u);
}

// A whole SysEx message of up to 9 data bytes is kept as F0 and its data;
// anything longer, split into packets, escaped or with a status byte among
// its data is skipped and counted.  Running status goes on after either.
TEST(SmfReader, KeepsWholeSysExOfUpToNineDataBytes) {
  const struct {
    const char* name;
    Bytes event;  // delta 0 included
    Bytes kept;   // empty: skipped
  } cases[] = {
      {"GM System On", {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0xF0, 0x7E, 0x7F, 0x09, 0x01}},
      {"GS reset",
       {0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
       {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}},
      {"XG reset", {0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7},
       {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00}},
      {"no data", {0x00, 0xF0, 0x01, 0xF7}, {0xF0}},
      {"ten data bytes", {0x00, 0xF0, 0x0B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF7}, {}},
      {"first packet of several", {0x00, 0xF0, 0x03, 0x43, 0x10, 0x4C}, {}},
      {"status byte among the data", {0x00, 0xF0, 0x03, 0x7E, 0x90, 0xF7}, {}},
      {"escape", {0x00, 0xF7, 0x01, 0xF8}, {}},
      {"empty", {0x00, 0xF0, 0x00}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes smf = Smf(0, 96, {Track({{0x00, 0x90, 0x3C, 0x64}, c.event, {0x10, 0x3E, 0x64}})});
    SmfFile file;
    ASSERT_EQ(SmfRead(smf.data(), smf.size(), &file), SmfStatus::kOk);
    std::vector<Plain> expected = {{0, {0x90, 0x3C, 0x64}}};
    if (!c.kept.empty()) expected.push_back({0, c.kept});
    expected.push_back({16, {0x90, 0x3E, 0x64}});
    EXPECT_EQ(Events(file), expected);
    EXPECT_EQ(file.sysexCount, c.kept.empty() ? 1u : 0u);
  }
}

TEST(SmfReader, TimeCodeDivisionCountsTicksPerSecond) {
  // 25 frames x 40 ticks: 1000 ticks per second; tempo events do not apply.
  Bytes track = Track({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}, {0x87, 0x68, 0x90, 0x3C, 0x64}});
  Bytes smf = Smf(0, 0xE728, {track});
  SmfFile file;
  ASSERT_EQ(SmfRead(smf.data(), smf.size(), &file), SmfStatus::kOk);
  EXPECT_TRUE(file.timeCode);
  EXPECT_EQ(file.division, 1000u);
  EXPECT_TRUE(file.tempos.empty());
  EXPECT_EQ(file.PlayingTimeUs(), 1000000u);
}

TEST(SmfReader, RefusesMalformedFiles) {
  Bytes good = Smf(0, 96, {Track({{0x00, 0x90, 0x3C, 0x64}})});
  Bytes badHeaderLength = good;
  badHeaderLength[7] = 0xFF;
  Bytes badTrackLength = good;
  badTrackLength[14 + 7] += 1;
  struct Case {
    const char* what;
    Bytes smf;
    SmfStatus status;
  };
  const Case cases[] = {
      {"empty", {}, SmfStatus::kNotSmf},
      {"not a MIDI file", Bytes(32, 'x'), SmfStatus::kNotSmf},
      {"header length past the end", badHeaderLength, SmfStatus::kBadChunkLength},
      {"track length past the end", badTrackLength, SmfStatus::kBadChunkLength},
      {"running status first", Smf(0, 96, {Track({{0x00, 0x3C, 0x64}})}), SmfStatus::kRunningStatusWithoutStatus},
      {"delta cut short", Smf(0, 96, {Track({{0x81, 0x82}}, false)}), SmfStatus::kTruncatedEvent},
      {"five-byte delta", Smf(0, 96, {Track({{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x3C, 0x64}})}),
       SmfStatus::kBadVarLen},
      {"message cut short", Smf(0, 96, {Track({{0x00, 0x90, 0x3C}}, false)}), SmfStatus::kTruncatedEvent},
      {"meta longer than its track", Smf(0, 96, {Track({{0x00, 0xFF, 0x01, 0x10, 'a'}}, false)}),
       SmfStatus::kTruncatedEvent},
      {"SysEx length cut short", Smf(0, 96, {Track({{0x00, 0xF0, 0x81}}, false)}), SmfStatus::kTruncatedEvent},
      {"data byte with bit 7", Smf(0, 96, {Track({{0x00, 0x90, 0x3C, 0x90}})}), SmfStatus::kBadDataByte},
      {"undefined status", Smf(0, 96, {Track({{0x00, 0xF4}})}), SmfStatus::kBadStatusByte},
      {"format 2", Smf(2, 96, {Track({})}), SmfStatus::kUnsupportedFormat},
      {"division 0", Smf(0, 0, {Track({})}), SmfStatus::kUnsupportedFormat},
      {"29.97 frames", Smf(0, 0xE328, {Track({})}), SmfStatus::kUnsupportedFormat},
  };
  for (const Case& c : cases) {
    SmfFile file;
    EXPECT_EQ(SmfRead(c.smf.data(), c.smf.size(), &file), c.status) << c.what;
  }
  // A header that declares a track more than the file holds.
  Bytes missing = good;
  missing[11] = 2;
  SmfFile file;
  EXPECT_EQ(SmfRead(missing.data(), missing.size(), &file), SmfStatus::kMissingTracks);
  EXPECT_EQ(SmfRead(good.data(), good.size(), nullptr), SmfStatus::kNotSmf);
}

TEST(SmfReader, TruncatedOrDamagedFilesAreReadWithinBounds) {
  // Cut a real-looking file at every length, and change bytes of it at
  // random: the reader must never read past the bytes it is given (the
  // sanitizers watch); a cut file is always refused.
  Bytes smf = Smf(1, 96, {Track({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}),
                          Track({{0x00, 0x90, 0x3C, 0x64}, {0x83, 0x60, 0x3C, 0x00}, {0x00, 0xF0, 0x01, 0xF7}})});
  for (size_t length = 0; length < smf.size(); ++length) {
    Bytes cut(smf.begin(), smf.begin() + static_cast<long>(length));
    cut.shrink_to_fit();
    SmfFile file;
    EXPECT_NE(SmfRead(cut.data(), cut.size(), &file), SmfStatus::kOk) << length;
  }
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    Bytes damaged = smf;
    for (int k = 0; k < 1 + i % 4; ++k) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    SmfFile file;
    SmfRead(damaged.data(), damaged.size(), &file);
    for (const SmfEvent& e : file.events) {
      const bool sysex = e.bytes[0] == 0xF0 && e.length >= 1 && e.length <= kSmfMessageMax;
      ASSERT_TRUE(e.length == 2 || e.length == 3 || sysex);
    }
  }
}

}  // namespace
}  // namespace wqmd
