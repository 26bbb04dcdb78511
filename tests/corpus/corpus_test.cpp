// Every file of the MIDI corpus through the writer and back through the
// library's decoders: same events in the same order, on time, in a fraction
// of the size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "wqmd.h"

namespace wqmd {
namespace {

using test::Bytes;

struct Written {
  SmfFile smf;
  Bytes compressed;
  Bytes plain;
  KruWriterReport report;
};

Written WriteFile(const std::string& path, KruTimebase timebase = KruTimebase::kAuto) {
  Written w;
  Bytes bytes = test::ReadFileBytes(path);
  EXPECT_EQ(SmfRead(bytes.data(), bytes.size(), &w.smf), SmfStatus::kOk) << path;
  KruWriterOptions options;
  options.timebase = timebase;
  w.compressed = test::KruStreamFromSmf(bytes, options, &w.report);
  options.compressed = false;
  w.plain = test::KruStreamFromSmf(bytes, options);
  return w;
}

std::string Name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The file's time of event i of the stream, in ms: its channel messages,
// then the end of its longest track, which the stream holds as a silent
// message.
double FileMs(const SmfFile& smf, size_t i) {
  uint64_t num = i < smf.events.size() ? smf.events[i].timeNum : smf.TimeNumAt(smf.lastTick);
  return static_cast<double>(num) / (static_cast<double>(smf.timeDen) * 1000.0);
}

// Decodes both forms of a file's stream and checks every event against the
// file; gives the worst timing error in milliseconds.
double CheckDecodedEvents(const std::string& path, const Written& w, double withinMs) {
  double worstMs = 0;
  const size_t expected = w.smf.events.size() + (w.report.endPause ? 1 : 0);
  for (const Bytes* stream : {&w.compressed, &w.plain}) {
    std::vector<WqMDMidiEvent> decoded = test::DecodeStream(*stream);
    EXPECT_EQ(decoded.size(), expected) << Name(path);
    uint64_t timeMs = 0;
    for (size_t i = 0; i < decoded.size() && i < expected; ++i) {
      timeMs += decoded[i].delay;
      uint32_t message = i < w.smf.events.size() ? test::PackedMessage(w.smf.events[i]) : 0x90u;
      if (decoded[i].message != message) {
        ADD_FAILURE() << Name(path) << " event " << i << ": message " << std::hex << decoded[i].message;
        return worstMs;
      }
      worstMs = std::max(worstMs, std::fabs(static_cast<double>(timeMs) - FileMs(w.smf, i)));
    }
    EXPECT_EQ(static_cast<uint64_t>(std::ceil(worstMs * 1000)), w.report.worstErrorUs) << Name(path);
  }
  EXPECT_LT(worstMs, withinMs) << Name(path);
  return worstMs;
}

// Converts the stream to a Standard MIDI File, reads that back and checks
// its events' times against the original's; gives the worst error in ms.
double CheckConvertedEvents(const std::string& path, const Written& w) {
  std::vector<uint8_t> mid(std::max<size_t>(w.plain.size() * 8, 1 << 16));
  uint32_t size = 0;
  EXPECT_EQ(WqMDKruToMid(w.compressed.data(), static_cast<uint32_t>(w.compressed.size()), mid.data(),
                         static_cast<uint32_t>(mid.size()), &size),
            WQMD_OK)
      << Name(path);
  SmfFile converted;
  EXPECT_EQ(SmfRead(mid.data(), size, &converted), SmfStatus::kOk) << Name(path);
  const size_t expected = w.smf.events.size() + (w.report.endPause ? 1 : 0);
  EXPECT_EQ(converted.events.size(), expected) << Name(path);
  double worstMs = 0;
  for (size_t i = 0; i < converted.events.size() && i < expected; ++i) {
    worstMs = std::max(worstMs, std::fabs(FileMs(converted, i) - FileMs(w.smf, i)));
  }
  EXPECT_EQ(static_cast<uint64_t>(std::ceil(worstMs * 1000)), w.report.worstSmfErrorUs) << Name(path);
  return worstMs;
}

TEST(Corpus, PlayedAndConvertedEventsAreOnTime) {
  WQMD_CORPUS_OR_SKIP(files);
  // Measured on the 31 files of openttd-openmsx.  The writer's default times
  // every event of every file within 1 ms, both as the decoder plays it and
  // in the Standard MIDI File that the stream converts to, and keeps the
  // file's own timebase for all but the few whose ritardandos of fractional
  // tempos whole beats per minute cannot time to the millisecond.  The fine
  // timebase plays every file within 1 ms, but its conversions drift.
  ASSERT_EQ(WqMDStartUp(), WQMD_OK);
  double worstPlayed = 0;
  double worstConverted = 0;
  double worstFine = 0;
  int ownTimebase = 0;
  for (const std::string& path : files) {
    Written w = WriteFile(path);
    worstPlayed = std::max(worstPlayed, CheckDecodedEvents(path, w, 1.0));
    double converted = CheckConvertedEvents(path, w);
    EXPECT_LT(converted, 1.0) << Name(path);
    worstConverted = std::max(worstConverted, converted);
    if (w.report.division == w.smf.division) {
      ++ownTimebase;
    } else {
      std::printf("%s: timebase %u for the file's %u\n", Name(path).c_str(), w.report.division, w.smf.division);
    }
    worstFine = std::max(worstFine, CheckDecodedEvents(path, WriteFile(path, KruTimebase::kFine), 1.0));
  }
  WqMDShutDown();
  EXPECT_GE(ownTimebase + 3, static_cast<int>(files.size()));
  std::printf("worst timing error over the corpus: %.3f ms played, %.3f ms converted (%d of %zu files at their "
              "own timebase); %.3f ms played at the fine timebase\n",
              worstPlayed, worstConverted, ownTimebase, files.size(), worstFine);
}

TEST(Corpus, StreamInfoMeasuresTheFilesPlayingTime) {
  WQMD_CORPUS_OR_SKIP(files);
  ASSERT_EQ(WqMDStartUp(), WQMD_OK);
  for (const std::string& path : files) {
    Written w = WriteFile(path);
    double fileMs = FileMs(w.smf, w.smf.events.size());
    for (const Bytes* stream : {&w.compressed, &w.plain}) {
      uint32_t duration = 0;
      ASSERT_EQ(WqMDGetStreamInfo(stream->data(), static_cast<uint32_t>(stream->size()), &duration), WQMD_OK)
          << Name(path);
      EXPECT_LE(std::fabs(duration - fileMs), 1.0) << Name(path) << ": the length of the longest track";
      EXPECT_EQ(duration, w.report.durationMs) << Name(path);
    }
  }
  WqMDShutDown();
}

TEST(Corpus, CompressedStreamsAreSmall) {
  WQMD_CORPUS_OR_SKIP(files);
  uint64_t smfBytes = 0;
  uint64_t kruBytes = 0;
  for (const std::string& path : files) {
    smfBytes += test::ReadFileBytes(path).size();
    kruBytes += WriteFile(path).compressed.size();
  }
  double ratio = static_cast<double>(kruBytes) / static_cast<double>(smfBytes);
  std::printf("compressed streams: %llu of %llu SMF bytes (%.1f%%)\n", static_cast<unsigned long long>(kruBytes),
              static_cast<unsigned long long>(smfBytes), ratio * 100);
  EXPECT_LE(ratio, 0.30);
}

}  // namespace
}  // namespace wqmd
