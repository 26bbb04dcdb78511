// The writer into a host's buffer: the stream `wqmd encode` writes, the
// bound, a buffer too small and a damaged file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/kru_builder.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::test {
namespace {

constexpr uint8_t kUntouched = 0xAA;

uint32_t Size(const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

Bytes Smf(const Bytes& track) {
  const uint32_t length = Size(track) + 4;
  Bytes out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k',
            static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  // Room first: GCC 12 takes the growing inserts for over-reads once it
  // optimises them.
  out.reserve(out.size() + track.size() + 4);
  out.insert(out.end(), track.begin(), track.end());
  out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
  return out;
}

// What the writer makes of the most compact input there is: two-byte
// events in running status one tick apart, under tempos that drift so that
// the writer changes its tempo entry often.
Bytes DenseSmf() {
  Bytes track = {0x00, 0xC0, 0x01};
  for (uint32_t i = 0; i < 20000; ++i) {
    if (i % 64 == 0) {
      const uint32_t micros = 400001 + i * 7;
      track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16),
                                 static_cast<uint8_t>(micros >> 8), static_cast<uint8_t>(micros), 0x00, 0xC0, 0x05});
    }
    track.insert(track.end(), {static_cast<uint8_t>(1 + i % 3), static_cast<uint8_t>(i & 0x7F)});
  }
  return Smf(track);
}

// Two notes with 17 empty text events between them, each the longest delta
// a file can give: the notes lie more than 2^32 ticks apart.
Bytes FarApart() {
  Bytes track = {0x00, 0x90, 0x3C, 0x64};
  for (int i = 0; i < 17; ++i) track.insert(track.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00});
  track.insert(track.end(), {0x00, 0x80, 0x3C, 0x00});
  return Smf(track);
}

// Writes into a buffer of the capacity with room behind it, and checks that
// nothing past the capacity was touched.
struct Written {
  uint32_t status;
  uint32_t size;
  Bytes stream;
  WqMDWriteReport report;
};
Written Write(const Bytes& smf, uint32_t flags, uint32_t capacity) {
  Written w{};
  Bytes out(capacity + 64, kUntouched);
  w.size = 777;
  w.status = WqMDMidToKru(smf.data(), Size(smf), flags, out.data(), capacity, &w.size, &w.report);
  for (uint32_t i = w.status == WQMD_OK ? w.size : 0; i < out.size(); ++i) {
    if (out[i] != kUntouched) {
      ADD_FAILURE() << "byte " << i << " written (capacity " << capacity << ", status " << w.status << ")";
      break;
    }
  }
  if (w.status == WQMD_OK) w.stream.assign(out.begin(), out.begin() + w.size);
  return w;
}

TEST(MidToKru, WritesWhatEncodeWritesWithinTheBound) {
  WQMD_CORPUS_OR_SKIP(files);
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const Bytes smf = ReadFileBytes(path);
    for (const bool plain : {false, true}) {
      KruWriterReport expectedReport;
      const Bytes expected = KruStreamFromSmf(smf, !plain, &expectedReport);
      const uint32_t bound = WqMDMidToKruBound(Size(smf));
      ASSERT_LE(expected.size(), bound);
      const Written w = Write(smf, plain ? WQMD_WRITE_PLAIN : 0, bound);
      ASSERT_EQ(w.status, WQMD_OK);
      EXPECT_EQ(w.stream, expected);
      EXPECT_EQ(w.report.events, expectedReport.events);
      EXPECT_EQ(w.report.droppedMeta, expectedReport.droppedMeta);
      EXPECT_EQ(w.report.timebase, expectedReport.division);
      EXPECT_EQ(w.report.worstErrorUs, expectedReport.worstErrorUs);
      EXPECT_STREQ(w.report.problem, "");
    }
  }
}

TEST(MidToKru, TheBoundHoldsForTheDensestInput) {
  const Bytes smf = DenseSmf();
  for (const uint32_t flags : {0u, WQMD_WRITE_PLAIN}) {
    uint32_t size = 0;
    ASSERT_EQ(WqMDMidToKru(smf.data(), Size(smf), flags, nullptr, 0, &size, nullptr), WQMD_ERR_OUTPUT_FULL);
    EXPECT_LE(size, WqMDMidToKruBound(Size(smf)));
  }
  EXPECT_EQ(WqMDMidToKruBound(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST(MidToKru, AShortBufferIsRefusedWithTheSizeNeededAndLeftAlone) {
  const Bytes smf = Smf({0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00});
  const Written whole = Write(smf, 0, WqMDMidToKruBound(Size(smf)));
  ASSERT_EQ(whole.status, WQMD_OK);
  for (const uint32_t capacity : {0u, 1u, whole.size - 1}) {
    SCOPED_TRACE(capacity);
    const Written w = Write(smf, 0, capacity);
    EXPECT_EQ(w.status, WQMD_ERR_OUTPUT_FULL);
    EXPECT_EQ(w.size, whole.size);
  }
  EXPECT_EQ(Write(smf, 0, whole.size).stream, whole.stream);
}

TEST(MidToKru, DamagedFilesAndBadArgumentsAreRefusedWithTheirCause) {
  const Bytes good = Smf({0x00, 0x90, 0x3C, 0x64});
  const struct {
    const char* name;
    Bytes smf;
    uint32_t flags;
    uint32_t status;
    const char* problem;
  } cases[] = {
      {"cut short", Bytes(good.begin(), good.end() - 3), 0, WQMD_ERR_BAD_PARAM, "not a readable Standard MIDI File: "},
      {"not a MIDI file", {'W', 'Q', 3, 0, 0, 0, 0, 0}, 0, WQMD_ERR_BAD_PARAM, "not a readable Standard MIDI File: "},
      {"delta beyond 32 bits", FarApart(), 0, WQMD_ERR_BAD_PARAM, "two events lie further apart"},
      {"unknown flag", good, 0x8, WQMD_ERR_BAD_PARAM, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Written w = Write(c.smf, c.flags, 4096);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.size, 0u);
    EXPECT_EQ(std::string(w.report.problem).rfind(c.problem, 0), 0u) << w.report.problem;
  }
  uint8_t out[16];
  EXPECT_EQ(WqMDMidToKru(nullptr, 10, 0, out, sizeof out, nullptr, nullptr), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDMidToKru(good.data(), Size(good), 0, nullptr, 16, nullptr, nullptr), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDMidToKru(good.data(), Size(good), 0, nullptr, 0, nullptr, nullptr), WQMD_ERR_OUTPUT_FULL);
}

// Notes of the given delta under one tempo, at a division.
Bytes Notes(uint16_t division, uint32_t micros, uint32_t delta, int notes) {
  Bytes track = {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16), static_cast<uint8_t>(micros >> 8),
                 static_cast<uint8_t>(micros)};
  uint8_t deltaBytes[5];
  uint32_t count = 0;
  for (uint32_t v = delta;; v >>= 7) {
    deltaBytes[count++] = static_cast<uint8_t>(v & 0x7F);
    if (v < 0x80) break;
  }
  for (int i = 0; i < 2 * notes; ++i) {
    for (uint32_t j = count; j-- > 0;) track.push_back(static_cast<uint8_t>(deltaBytes[j] | (j != 0 ? 0x80 : 0)));
    track.insert(track.end(), {static_cast<uint8_t>(i % 2 == 0 ? 0x90 : 0x80), 0x3C, static_cast<uint8_t>(i % 2 == 0 ? 100 : 0)});
  }
  Bytes smf = Smf(track);
  smf[12] = static_cast<uint8_t>(division >> 8);
  smf[13] = static_cast<uint8_t>(division);
  return smf;
}

// Every event within 1 ms as played and as converted back, or the file is
// refused with the worst error and where it lies; WQMD_WRITE_INEXACT writes
// it all the same.  A tempo of 0 is no tempo a file can play at.
TEST(MidToKru, TheTimingPromiseIsKeptOrTheFileRefused) {
  const struct {
    const char* name;
    Bytes smf;
    bool kept;
  } cases[] = {
      {"120 bpm", Notes(480, 500000, 240, 50), true},
      {"a tempo between whole ones", Notes(480, 413331, 7, 2000), true},
      {"the largest division", Notes(0x7FFF, 500000, 229, 50), true},
      {"time code, 25 frames of 40 ticks", Notes(0xE728, 500000, 37, 100), true},
      {"1 microsecond a quarter note", Notes(480, 1, 48000, 400), false},
      {"division 1 at the slowest tempo", Notes(1, 0xFFFFFF, 1, 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Written strict = Write(c.smf, 0, 1 << 20);
    const Written inexact = Write(c.smf, WQMD_WRITE_INEXACT, 1 << 20);
    ASSERT_EQ(inexact.status, WQMD_OK);
    const uint32_t worst = std::max(inexact.report.worstErrorUs, inexact.report.worstConvertedErrorUs);
    EXPECT_EQ(worst < 1000, c.kept) << worst;
    EXPECT_EQ(strict.status, c.kept ? WQMD_OK : WQMD_ERR_INEXACT);
    EXPECT_EQ(strict.report.worstErrorUs, inexact.report.worstErrorUs);
    EXPECT_EQ(strict.report.worstEvent, inexact.report.worstEvent);
    if (c.kept) {
      EXPECT_EQ(strict.stream, inexact.stream);
      continue;
    }
    EXPECT_EQ(strict.size, 0u);
    EXPECT_EQ(std::string(strict.report.problem), "the stream cannot keep the file's timing within 1 ms");
    EXPECT_GT(strict.report.events, 0u);
    EXPECT_GT(strict.report.worstAtMs, 0u);
  }
  const Written zero = Write(Notes(480, 0, 480, 2), WQMD_WRITE_INEXACT, 4096);
  EXPECT_EQ(zero.status, WQMD_ERR_BAD_PARAM);
  EXPECT_NE(std::string(zero.report.problem).find("tempo event of 0"), std::string::npos) << zero.report.problem;
}

}  // namespace
}  // namespace wqmd::test
