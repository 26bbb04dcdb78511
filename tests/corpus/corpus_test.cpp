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

// Decodes both forms of a file's stream and checks every event against the
// file; gives the worst timing error in microseconds.
double CheckDecodedEvents(const std::string& path, const Written& w, double withinMs) {
  double worstMs = 0;
  for (const Bytes* stream : {&w.compressed, &w.plain}) {
    std::vector<WqMDMidiEvent> decoded = test::DecodeStream(*stream);
    EXPECT_EQ(decoded.size(), w.smf.events.size()) << Name(path);
    uint64_t timeMs = 0;
    for (size_t i = 0; i < decoded.size() && i < w.smf.events.size(); ++i) {
      const SmfEvent& expected = w.smf.events[i];
      timeMs += decoded[i].delay;
      if (decoded[i].message != test::PackedMessage(expected)) {
        ADD_FAILURE() << Name(path) << " event " << i << ": message " << std::hex << decoded[i].message;
        return worstMs;
      }
      double fileMs = static_cast<double>(expected.timeNum) / (static_cast<double>(w.smf.timeDen) * 1000.0);
      worstMs = std::max(worstMs, std::fabs(static_cast<double>(timeMs) - fileMs));
    }
    EXPECT_EQ(static_cast<uint64_t>(std::ceil(worstMs * 1000)), w.report.worstErrorUs) << Name(path);
  }
  EXPECT_LT(worstMs, withinMs) << Name(path);
  return worstMs;
}

TEST(Corpus, DecodedEventsAreTheFilesChannelEventsOnTime) {
  WQMD_CORPUS_OR_SKIP(files);
  // Measured on the 31 files of openttd-openmsx.  The writer's default times
  // every event of every file within 1 ms.  At the file's own timebase, whole
  // beats per minute cannot time the long notes of two files' ritardandos of
  // fractional tempos to the millisecond (be_sharp_bw_redfarn 2.888 ms,
  // midnight_snow_run); every other file stays below 1 ms, and those two take
  // the fine timebase, which times every file within 1 ms.
  const double kFileTimebaseWorstMs = 3.0;
  double worstDefault = 0;
  double worstFile = 0;
  double worstFine = 0;
  int filesOver1Ms = 0;
  for (const std::string& path : files) {
    worstDefault = std::max(worstDefault, CheckDecodedEvents(path, WriteFile(path), 1.0));
    double file = CheckDecodedEvents(path, WriteFile(path, KruTimebase::kFile), kFileTimebaseWorstMs);
    if (file >= 1.0) {
      ++filesOver1Ms;
      std::printf("%s: %.3f ms at the file's timebase\n", Name(path).c_str(), file);
    }
    worstFile = std::max(worstFile, file);
    worstFine = std::max(worstFine, CheckDecodedEvents(path, WriteFile(path, KruTimebase::kFine), 1.0));
  }
  EXPECT_LE(filesOver1Ms, 2);
  std::printf("worst timing error over the corpus: %.3f ms as written by default, %.3f ms at the file's timebase "
              "(%d files over 1 ms), %.3f ms at the fine timebase\n",
              worstDefault, worstFile, filesOver1Ms, worstFine);
}

TEST(Corpus, StreamInfoMeasuresTheFilesPlayingTime) {
  WQMD_CORPUS_OR_SKIP(files);
  ASSERT_EQ(WqMDStartUp(), WQMD_OK);
  for (const std::string& path : files) {
    Written w = WriteFile(path);
    double fileMs = static_cast<double>(w.smf.PlayingTimeUs()) / 1000.0;
    for (const Bytes* stream : {&w.compressed, &w.plain}) {
      uint32_t duration = 0;
      ASSERT_EQ(WqMDGetStreamInfo(stream->data(), static_cast<uint32_t>(stream->size()), &duration), WQMD_OK)
          << Name(path);
      EXPECT_LE(std::fabs(duration - fileMs), std::max(50.0, fileMs * 0.005)) << Name(path);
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
