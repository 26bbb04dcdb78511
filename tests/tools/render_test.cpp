// wqmd render as a recording: the silence before the first note and the
// ring-out after the last one kept, the rate and gain options, standard
// output, a stop signal that leaves no file, and a stream too long for a
// WAV file refused before any work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cli_runner.h"

namespace wqmd::test {
namespace {

struct Wav {
  uint32_t rate = 0;
  uint32_t riffSize = 0;
  uint32_t dataBytes = 0;
  std::vector<int16_t> samples;  // interleaved stereo

  // The loudest sample of the frames from one time to another, in ms.
  int Peak(double fromMs, double toMs) const {
    const size_t from = static_cast<size_t>(fromMs * rate / 1000) * 2;
    const size_t to = std::min(samples.size(), static_cast<size_t>(toMs * rate / 1000) * 2);
    int peak = 0;
    for (size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return peak;
  }
  double Ms() const { return static_cast<double>(samples.size()) / 2 * 1000 / rate; }
};

Wav ReadWav(const std::string& bytes) {
  Wav wav;
  if (bytes.size() < 44 || bytes.substr(0, 4) != "RIFF" || bytes.substr(36, 4) != "data") {
    ADD_FAILURE() << "not a WAV file of 44 header bytes";
    return wav;
  }
  auto u32 = [&bytes](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
  };
  wav.rate = u32(24);
  wav.riffSize = u32(4);
  wav.dataBytes = u32(40);
  wav.samples.resize((bytes.size() - 44) / 2);
  std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 2);
  return wav;
}

class RenderTest : public CliTest {
 protected:
  void SetUp() override {
#ifndef WQMD_HAVE_FLUIDSYNTH
    GTEST_SKIP() << "built without FluidSynth";
#endif
    if (std::getenv("WQMD_SOUNDFONT") == nullptr && !fs::exists("/usr/share/sounds/sf2/default-GM.sf2")) {
      GTEST_SKIP() << "no General MIDI SoundFont (install timgm6mb-soundfont)";
    }
  }
};

// Two seconds of silence, then a piano note of half a second.
Bytes LateNote() { return OneTrackMidi({{384, {0x90, 0x45, 0x7F}}, {96, {0x80, 0x45, 0x40}}}); }

// The synthesizer dithers: silence is within a step or two of 0.
constexpr int kSilent = 4;

TEST_F(RenderTest, KeepsTheLeadInAndRingsOutTheLastNote) {
  WriteBytes(Path("late.mid"), LateNote());
  fs::remove(Path("late.wav"));
  RunResult rendered = Run({"render", Path("late.mid").string()});  // the default name, late.wav
  ASSERT_EQ(rendered.code, 0) << rendered.err;
  Wav wav = ReadWav(Slurp(Path("late.wav")));
  ASSERT_EQ(wav.rate, 44100u);
  EXPECT_EQ(wav.dataBytes, wav.samples.size() * 2);
  EXPECT_LE(wav.Peak(0, 1990), kSilent) << "silence before the note";
  EXPECT_GT(wav.Peak(2000, 2500), 1000) << "the note at 2 s";
  // The release after the note-off at 2.5 s sounds on, and is written until
  // it dies away, within the 5 s cap.
  EXPECT_GT(wav.Ms(), 2600);
  EXPECT_LE(wav.Ms(), 2500 + 5000 + 100);
  EXPECT_GT(wav.Peak(2510, 2600), kSilent);
  EXPECT_NE(rendered.out.find("2000 ms before the first note"), std::string::npos) << rendered.out;

  // Once it exists the default name is refused; -f replaces it.
  EXPECT_EQ(Run({"render", Path("late.mid").string()}).code, 1);
  EXPECT_EQ(Run({"render", Path("late.mid").string(), "-f"}).code, 0);
}

TEST_F(RenderTest, RateGainAndStandardOutput) {
  WriteBytes(Path("late.mid"), LateNote());
  RunResult loud = Run({"render", Path("late.mid").string(), "-o", Path("loud.wav").string(), "-g", "0.8"});
  ASSERT_EQ(loud.code, 0) << loud.err;
  // Standard output redirected to a file gets the sizes filled in.
  RunResult quiet = Run({"render", Path("late.mid").string(), "-o", "-", "-r", "22050"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_NE(quiet.err.find("wrote standard output"), std::string::npos) << quiet.err;
  Wav a = ReadWav(Slurp(Path("loud.wav")));
  Wav b = ReadWav(quiet.out);
  EXPECT_EQ(b.rate, 22050u);
  EXPECT_EQ(b.dataBytes, b.samples.size() * 2);
  EXPECT_NEAR(b.Ms(), a.Ms(), 100);
  EXPECT_GT(a.Peak(2000, 2500), 2 * b.Peak(2000, 2500)) << "-g 0.8 is four times the default gain";

  // Standard output opened to append cannot take the sizes at the start:
  // it gets those of a stream of unknown length, and no header at its end.
  const std::string appended = Path("appended.wav").string();
  WriteBytes(appended, {});
  const std::string command = std::string(WQMD_CLI_PATH) + " render " + Path("late.mid").string() + " -o - >> " +
                              appended + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Wav c = ReadWav(Slurp(appended));
  EXPECT_EQ(c.dataBytes, 0xFFFFFFFFu);
  EXPECT_EQ(c.samples.size() * 2, a.dataBytes);
}

TEST_F(RenderTest, AStreamTooLongForAWavFileIsRefusedBeforeAnyWork) {
  // Two notes eight hours apart: more than the 6 h 45 min a 4 GB WAV holds.
  WriteBytes(Path("long.mid"), OneTrackMidi({{0, {0x90, 0x45, 0x40}}, {96 * 2 * 3600 * 8, {0x80, 0x45, 0x40}}}));
  RunResult refused = Run({"render", Path("long.mid").string(), "-o", Path("long.wav").string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("longer than a WAV file holds"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(Path("long.wav")));
}

TEST_F(RenderTest, AStopSignalLeavesNoFile) {
  // Twenty minutes of chords: long enough to be stopped while it writes.
  std::vector<std::pair<uint32_t, Bytes>> events;
  for (int i = 0; i < 20 * 60 * 4; ++i) {
    const auto key = static_cast<uint8_t>(48 + i % 24);
    events.push_back({0, {0x90, key, 0x60}});
    events.push_back({0, {0x91, static_cast<uint8_t>(key + 4), 0x60}});
    events.push_back({24, {0x80, key, 0x40}});
    events.push_back({0, {0x81, static_cast<uint8_t>(key + 4), 0x40}});
  }
  WriteBytes(Path("chords.mid"), OneTrackMidi(events));
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    RunResult stopped = Run({"render", Path("chords.mid").string(), "-o", Path("chords.wav").string()}, "/dev/null",
                            "synthesizing", {}, signal);
    EXPECT_EQ(stopped.code, 128 + signal) << stopped.err;
    EXPECT_NE(stopped.err.find("stopped; nothing written"), std::string::npos) << stopped.err;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_NE(entry.path().filename().string().rfind("chords.wav", 0), 0u) << entry.path();
    }
  }
}

}  // namespace
}  // namespace wqmd::test
