// wqmd render as a recording: the silence before the first note and the
// ring-out after the last one kept, every note at its own time through
// tempo changes, the rate and gain options, the file types and sample
// sizes, standard output, a stop signal that leaves no file, a stream too
// long for a WAV file refused before any work, and the messages: the
// SoundFont by the file it resolves to, nothing of the synthesizer's own on
// the terminal, a warning for a gain that clips, progress that totals the
// playing time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef WQMD_HAVE_SNDFILE
#include <sndfile.h>
#endif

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

// A tempo change as a meta event of the track.
Bytes Tempo(uint32_t usPerQuarter) {
  return {0xFF, 0x51, 0x03, static_cast<uint8_t>(usPerQuarter >> 16), static_cast<uint8_t>(usPerQuarter >> 8),
          static_cast<uint8_t>(usPerQuarter)};
}

// The first frame from about where a click is due whose level reaches
// threshold, in seconds; -1 when there is none near it or it is not silent
// just before.
double OnsetNear(const Wav& wav, double seconds, int threshold) {
  const auto from = static_cast<size_t>((seconds - 0.02) * wav.rate);
  const auto to = std::min(wav.samples.size() / 2, static_cast<size_t>((seconds + 0.02) * wav.rate));
  for (size_t frame = from; frame < to; ++frame) {
    const int level = std::max(std::abs(static_cast<int>(wav.samples[frame * 2])),
                               std::abs(static_cast<int>(wav.samples[frame * 2 + 1])));
    if (level >= threshold) return frame == from ? -1 : static_cast<double>(frame) / wav.rate;
  }
  return -1;
}

TEST_F(RenderTest, EveryClickSoundsAtItsOwnTimeThroughTempoChanges) {
  // A wood block every quarter note under five tempos, none of whose
  // quarters is a whole number of milliseconds past the first.
  std::vector<std::pair<uint32_t, Bytes>> events = {{0, Tempo(500000)}};
  std::vector<double> due;
  double now = 0;
  uint32_t tempo = 500000;
  uint32_t carry = 48;  // a lead-in of an eighth note
  for (uint32_t next : {500000u, 618557u, 419580u, 983607u, 333333u}) {
    if (next != tempo) {
      events.push_back({carry, Tempo(next)});
      now += carry * tempo / 96e6;
      carry = 0;
      tempo = next;
    }
    for (int beat = 0; beat < 5; ++beat) {
      events.push_back({carry, {0x99, 76, 127}});
      now += carry * tempo / 96e6;
      due.push_back(now);
      events.push_back({12, {0x89, 76, 0}});
      now += 12 * tempo / 96e6;
      carry = 96 - 12;
    }
  }
  WriteBytes(Path("clicks.mid"), OneTrackMidi(events));
  RunResult rendered = Run({"render", Path("clicks.mid").string(), "-o", Path("clicks.wav").string()});
  ASSERT_EQ(rendered.code, 0) << rendered.err;
  const Wav wav = ReadWav(Slurp(Path("clicks.wav")));
  const int threshold = wav.Peak(0, wav.Ms()) / 8;
  ASSERT_GT(threshold, 100);
  // The synthesizer starts a note at a block of 64 frames (1.45 ms), and the
  // Kru stream times each event within a millisecond of its time in the
  // file: every click's onset lies the same time after its due time, give
  // or take those.  On the player's 5 ms tick they spread over 4.9 ms.
  double early = 1;
  double late = -1;
  for (double at : due) {
    const double onset = OnsetNear(wav, at, threshold);
    ASSERT_GE(onset, 0) << "no clean onset near " << at << " s";
    early = std::min(early, onset - at);
    late = std::max(late, onset - at);
  }
  EXPECT_LE((late - early) * 1000, 2.5) << "onsets spread over " << (late - early) * 1000 << " ms";
}

// A text file as the SoundFont, and a RIFF file that only looks like one:
// the command says in its own words why, and nothing of the synthesizer's
// loaders reaches the terminal.
TEST_F(RenderTest, ASoundFontThatDoesNotLoadLeaksNoMessagesOfTheSynthesizer) {
  WriteBytes(Path("late.mid"), LateNote());
  WriteBytes(Path("notes.sf2"), {'h', 'e', 'l', 'l', 'o', '\n'});
  Bytes fake = {'R', 'I', 'F', 'F', 100, 0, 0, 0, 's', 'f', 'b', 'k', 'L', 'I', 'S', 'T', 8, 0, 0, 0};
  fake.resize(108, 0x55);
  WriteBytes(Path("fake.sf2"), fake);
  for (const char* font : {"notes.sf2", "fake.sf2"}) {
    SCOPED_TRACE(font);
    RunResult refused = Run({"render", Path("late.mid").string(), "-o", Path("late.wav").string(), "--sf2",
                             Path(font).string()});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err.rfind("wqmd render: cannot load the SoundFont " + Path(font).string(), 0), 0u)
        << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_EQ(refused.err.find("CRITICAL"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(Path("late.wav")));
  }
}

TEST_F(RenderTest, NamesTheSoundFontByTheFileItResolvesTo) {
  WriteBytes(Path("late.mid"), LateNote());
  const char* chosen = std::getenv("WQMD_SOUNDFONT");
  const fs::path font = fs::canonical(chosen != nullptr ? chosen : "/usr/share/sounds/sf2/default-GM.sf2");
  fs::remove(Path("link.sf2"));
  fs::create_symlink(font, Path("link.sf2"));
  RunResult rendered = Run({"render", Path("late.mid").string(), "-o", Path("late.wav").string(), "--sf2",
                            Path("link.sf2").string()});
  ASSERT_EQ(rendered.code, 0) << rendered.err;
  EXPECT_NE(rendered.out.find("SoundFont " + font.string() + "\n"), std::string::npos) << rendered.out;
  EXPECT_EQ(rendered.err.find("warning"), std::string::npos) << rendered.err;
}

TEST_F(RenderTest, AGainThatClipsIsWarnedOf) {
  // Every key of two octaves at once, at full velocity.
  std::vector<std::pair<uint32_t, Bytes>> chord;
  for (uint8_t key = 48; key < 72; ++key) chord.push_back({0, {0x90, key, 127}});
  chord.push_back({96, {0xB0, 123, 0}});
  WriteBytes(Path("chord.mid"), OneTrackMidi(chord));
  RunResult loud = Run({"render", Path("chord.mid").string(), "-o", Path("loud.wav").string(), "-g", "10"});
  ASSERT_EQ(loud.code, 0) << loud.err;
  EXPECT_NE(loud.err.find("wqmd render: warning: "), std::string::npos) << loud.err;
  EXPECT_NE(loud.err.find("were clipped; a lower -g avoids it"), std::string::npos) << loud.err;
  const Wav wav = ReadWav(Slurp(Path("loud.wav")));
  EXPECT_GE(wav.Peak(0, wav.Ms()), 32767) << "held at full scale";
}

#ifdef WQMD_HAVE_SNDFILE
struct AudioInfo {
  int format = 0;
  int rate = 0;
  sf_count_t frames = 0;
  std::vector<float> samples;
};

AudioInfo ReadAudio(const fs::path& path) {
  AudioInfo audio;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return audio;
  }
  audio.format = info.format;
  audio.rate = info.samplerate;
  audio.frames = info.frames;
  audio.samples.resize(static_cast<size_t>(info.frames) * 2);
  sf_readf_float(file, audio.samples.data(), info.frames);
  sf_close(file);
  return audio;
}

TEST_F(RenderTest, WritesTheTypeAndSamplesAskedFor) {
  WriteBytes(Path("late.mid"), LateNote());
  struct Case {
    std::vector<std::string> args;
    const char* name;
    int format;
    const char* said;
  };
  const Case cases[] = {
      {{}, "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "16-bit WAV"},
      {{"--bits", "24"}, "b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "24-bit WAV"},
      {{"--bits", "float"}, "c.WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "float WAV"},
      {{}, "d.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "16-bit FLAC"},
      {{"--bits", "24"}, "e.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "24-bit FLAC"},
      {{}, "f.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis"},
      {{"-T", "flac"}, "g.audio", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "16-bit FLAC"},
      {{"-T", "wav"}, "h.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "16-bit WAV"},
  };
  sf_count_t frames = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"render", Path("late.mid").string(), "-o", Path(c.name).string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult rendered = Run(args);
    ASSERT_EQ(rendered.code, 0) << rendered.err;
    EXPECT_NE(rendered.out.find(std::string("Hz stereo ") + c.said + ","), std::string::npos) << rendered.out;
    const AudioInfo audio = ReadAudio(Path(c.name));
    EXPECT_EQ(audio.format, c.format);
    EXPECT_EQ(audio.rate, 44100);
    if (frames == 0) frames = audio.frames;
    EXPECT_EQ(audio.frames, frames);
    float peak = 0;
    for (size_t i = static_cast<size_t>(2.0 * 44100) * 2; i < static_cast<size_t>(2.5 * 44100) * 2; ++i) {
      peak = std::max(peak, std::fabs(audio.samples[i]));
    }
    EXPECT_GT(peak, 0.05) << "the note at 2 s";
  }
  // The default name takes the type's extension.
  fs::remove(Path("late.flac"));
  ASSERT_EQ(Run({"render", Path("late.mid").string(), "-T", "flac"}).code, 0);
  EXPECT_EQ(ReadAudio(Path("late.flac")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // A pipe gets a FLAC stream of unknown length.
  const std::string command = std::string(WQMD_CLI_PATH) + " render " + Path("late.mid").string() +
                              " -T flac -o - 2>/dev/null | cat > " + Path("piped.flac").string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(Slurp(Path("piped.flac")).substr(0, 4), "fLaC");

  for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
           {"--bits", "32"}, {"--bits", "float", "-T", "flac"}, {"-T", "ogg", "--bits", "16"}, {"-T", "mp3"}}) {
    std::vector<std::string> args = {"render", Path("late.mid").string(), "-o", Path("wrong.wav").string()};
    args.insert(args.end(), wrong.begin(), wrong.end());
    EXPECT_EQ(Run(args).code, 2) << wrong[1];
    EXPECT_FALSE(fs::exists(Path("wrong.wav")));
  }
}
#endif

}  // namespace
}  // namespace wqmd::test
