// The wqmd host run as a program: every subcommand on corpus files, on
// damaged files and on bad command lines.
#include <cmath>
#include <random>
#include <sstream>
#include <regex>

#include "cli_runner.h"
#include "support/dummy_jack_server.h"
#include "support/kru_builder.h"

namespace wqmd::test {
namespace {

uint32_t JsonNumber(const std::string& json, const std::string& key) {
  std::smatch match;
  const std::regex pattern("\"" + key + "\": ([0-9]+)");
  if (!std::regex_search(json, match, pattern)) return 0;
  return static_cast<uint32_t>(std::stoul(match[1]));
}

TEST_F(CliTest, EveryCommandHasHelpAndRefusesBadUsage) {
  for (const char* command : {"info", "encode", "to-mid", "decode", "play", "render", "devices"}) {
    SCOPED_TRACE(command);
    RunResult help = Run({command, "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind(std::string("Usage: wqmd ") + command, 0), 0u) << help.out;
    RunResult bad = Run({command, "--no-such-option", "x"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("unknown option '--no-such-option'"), std::string::npos) << bad.err;
  }
  const std::vector<std::vector<std::string>> misuse = {
      {},
      {"frobnicate"},
      {"info"},
      {"decode", "a.kru", "--from", "-5"},
      {"decode", "a.kru", "--from"},
      {"play", "a.kru", "--repeat", "0"},
      {"play", "a.kru", "--rate", "fast"},
      {"play", "a.kru", "--backlog", "99999999999"},
      {"render", "a.kru", "-r", "100"},
      {"render", "a.kru", "-g", "loud"},
      {"render", "-"},  // no name to derive the output's from
      {"devices", "extra"},
      {"info", "--json=yes", "a.kru"},
  };
  for (const auto& args : misuse) {
    RunResult result = Run(args);
    EXPECT_EQ(result.code, 2) << (args.empty() ? "(none)" : args[0]) << " " << result.err;
  }
  EXPECT_EQ(Run({"--help"}).code, 0);
}

TEST_F(CliTest, EncodeInfoDecodeAndToMidOnACorpusTune) {
  TUNE_OR_SKIP(tune);
  const std::string kru = Path("tune.kru").string();
  const std::string plain = Path("tune-plain.kru").string();
  // Its meta events are dropped, and said so with --verbose only.
  RunResult encoded = Run({"encode", tune, "-o", kru});
  ASSERT_EQ(encoded.code, 0) << encoded.err;
  EXPECT_EQ(encoded.out.find("dropped "), std::string::npos) << encoded.out;
  RunResult verbose = Run({"encode", tune, "-o", kru, "--verbose"});
  EXPECT_NE(verbose.out.find("meta events (names, markers"), std::string::npos) << verbose.out;
  ASSERT_EQ(Run({"encode", tune, "-o", plain, "--plain"}).code, 0);

  RunResult info = Run({"info", kru, "--json"});
  ASSERT_EQ(info.code, 0) << info.err;
  const uint32_t duration = JsonNumber(info.out, "duration_ms");
  EXPECT_GT(duration, 10000u);
  EXPECT_EQ(JsonNumber(info.out, "bytes"), fs::file_size(kru));
  EXPECT_EQ(JsonNumber(info.out, "version"), 3u);
  EXPECT_NE(info.out.find("\"compressed\": true"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"end\": 1"), std::string::npos) << info.out;
  RunResult plainInfo = Run({"info", plain});
  ASSERT_EQ(plainInfo.code, 0);
  EXPECT_NE(plainInfo.out.find("music:     plain"), std::string::npos) << plainInfo.out;
  EXPECT_NE(plainInfo.out.find("(" + std::to_string(duration) + " ms)"), std::string::npos) << plainInfo.out;

  // The decoded events are the Raw decoder's, with times that add up to the
  // measured playing time.
  const std::vector<WqMDMidiEvent> events = DecodeStream(ReadFileBytes(kru));
  RunResult decoded = Run({"decode", kru});
  ASSERT_EQ(decoded.code, 0) << decoded.err;
  EXPECT_EQ(static_cast<size_t>(std::count(decoded.out.begin(), decoded.out.end(), '\n')), events.size());
  EXPECT_NE(decoded.out.find("note-on "), std::string::npos);
  uint64_t lastTime = 0;
  for (const WqMDMidiEvent& e : events) lastTime += e.delay;
  EXPECT_LE(lastTime, duration);
  EXPECT_NE(decoded.out.find(std::to_string(lastTime) + " ms"), std::string::npos);

  // --from keeps the events from the first one at or after MS.
  const uint32_t from = duration / 2;
  RunResult later = Run({"decode", kru, "--from", std::to_string(from), "--json"});
  ASSERT_EQ(later.code, 0);
  size_t expected = 0;
  uint64_t time = 0;
  for (const WqMDMidiEvent& e : events) {
    time += e.delay;
    if (time >= from) ++expected;
  }
  EXPECT_EQ(static_cast<size_t>(std::count(later.out.begin(), later.out.end(), '{')), expected);
  EXPECT_EQ(later.out.front(), '[');

  // Compressed and plain streams convert to the same file; the compressed
  // one may need more room than the estimate gives.
  const std::string mid = Path("tune.mid").string();
  const std::string midPlain = Path("tune-plain.mid").string();
  ASSERT_EQ(Run({"to-mid", kru, "-o", mid}).code, 0);
  ASSERT_EQ(Run({"to-mid", plain, "-o", midPlain}).code, 0);
  const std::string converted = Slurp(mid);
  EXPECT_EQ(converted.substr(0, 4), "MThd");
  EXPECT_EQ(converted, Slurp(midPlain));
  // And the conversion encodes back to the same messages in the same order,
  // at the same times within 0.1% (the file's tempo is a whole number of
  // microseconds per quarter note, the stream's a whole number of beats per
  // minute: a round trip through both keeps time to that).
  const std::string again = Path("again.kru").string();
  ASSERT_EQ(Run({"encode", mid, "-o", again}).code, 0);
  std::istringstream first(decoded.out);
  std::istringstream second(Run({"decode", again}).out);
  std::string a, b;
  size_t lines = 0;
  while (std::getline(first, a) && std::getline(second, b)) {
    ++lines;
    const long timeA = std::stol(a), timeB = std::stol(b);
    EXPECT_LE(std::abs(timeA - timeB), 2 + timeA / 1000) << a << " / " << b;
    EXPECT_EQ(a.substr(a.find('+') + 7), b.substr(b.find('+') + 7)) << lines;
  }
  EXPECT_EQ(lines, events.size());
}

TEST_F(CliTest, VersionSeveralInfosAndDecodeFromAndChannels) {
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("wqmd ", 0), 0u) << version.out;
  EXPECT_EQ(Run({"-V"}).out, version.out);

  // Drums on channel 10: a program at 0 ms, a note at 500 ms, its end at 1 s.
  WriteBytes(Path("drums.mid"), OneTrackMidi({{0, {0xC9, 0x05}}, {96, {0x99, 0x24, 0x64}}, {96, {0x89, 0x24, 0x40}}}));
  const std::string kru = Path("drums.kru").string();
  ASSERT_EQ(Run({"encode", Path("drums.mid").string(), "-o", kru}).code, 0);
  struct From {
    const char* ms;
    int events;  // -1: refused
  };
  for (const From& c : {From{"0", 3}, From{"1", 2}, From{"500", 2}, From{"501", 1}, From{"1000", 1},
                        From{"1001", -1}}) {
    SCOPED_TRACE(c.ms);
    RunResult listed = Run({"decode", kru, "--from", c.ms});
    EXPECT_EQ(listed.code, c.events < 0 ? 1 : 0) << listed.err;
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), std::max(c.events, 0)) << listed.out;
    if (c.events < 0) {
      EXPECT_NE(listed.err.find("past the end of the music"), std::string::npos) << listed.err;
    }
  }
  RunResult json = Run({"decode", kru, "--json"});
  EXPECT_NE(json.out.find("\"channel\": 9, \"words\": \"program 5 ch 10\""), std::string::npos) << json.out;

  // info of several files: a block each, or a JSON array; a file that cannot
  // be read is reported, the others are shown.
  RunResult blocks = Run({"info", kru, Path("missing.kru").string(), kru});
  EXPECT_EQ(blocks.code, 1);
  EXPECT_EQ(std::count(blocks.out.begin(), blocks.out.end(), '\n'), 6 + 1 + 6) << blocks.out;
  RunResult array = Run({"info", kru, kru, "--json"});
  EXPECT_EQ(array.code, 0);
  EXPECT_EQ(array.out.front(), '[');
  EXPECT_EQ(std::count(array.out.begin(), array.out.end(), '{'), 4) << "two objects of two braces each";
}

// With - as the input and no -o, the conversions write to standard output
// (as gzip -d does), byte for byte what they write to a file; every command
// that reads a file says so in its help.
TEST_F(CliTest, StandardInputGoesToStandardOutput) {
  WriteBytes(Path("in.mid"), ShortMidi());
  ASSERT_EQ(Run({"encode", Path("in.mid").string(), "-o", Path("in.kru").string()}).code, 0);
  ASSERT_EQ(Run({"to-mid", Path("in.kru").string(), "-o", Path("back.mid").string()}).code, 0);
  const RunResult listed = Run({"decode", Path("in.kru").string(), "--json"});
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"to-mid", "-"}, Path("in.kru").string(), Slurp(Path("back.mid"))},
      {{"encode", "-"}, Path("in.mid").string(), Slurp(Path("in.kru"))},
      {{"decode", "-", "--json"}, Path("in.kru").string(), listed.out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult result = Run(c.args, c.input);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, c.expected);
  }
  for (const char* command : {"info", "encode", "to-mid", "decode", "play", "render"}) {
    EXPECT_NE(Run({command, "--help"}).out.find("- for standard input"), std::string::npos) << command;
  }
}

// What a command says of an input it cannot take names the input's own
// trouble, and the command that takes it.
TEST_F(CliTest, ARefusedInputIsNamedForWhatItIs) {
  WriteBytes(Path("notes.txt"), {'h', 'e', 'l', 'l', 'o', '\n'});
  WriteBytes(Path("tune.mid"), ShortMidi());
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"encode", "missing.kru"}, "cannot read missing.kru"},
      {{"to-mid", "missing.mid"}, "cannot read missing.mid"},
      {{"encode", Path("notes.txt").string()}, "it is not a Standard MIDI File"},
      {{"info", Path("tune.mid").string()}, "'wqmd encode' writes it as a Kru stream"},
  };
  for (const auto& [args, said] : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    RunResult result = Run(args);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
    if (args[0] == "encode") {
      EXPECT_EQ(result.err.find("not a Kru stream"), std::string::npos) << result.err;
    }
  }
}

TEST_F(CliTest, InfoOfACutShortStreamShowsItsCompleteRecordsAndFails) {
  // Two records of one beat each at 120 beats per minute.
  const Bytes beat = MusicRecord(Concat({HeaderSubBlock(96, 120),
                                         SubBlock(2, Concat({Event(0, NoteOn(0, 60, 100)), Event(96, NoteOff(0, 60))})),
                                         EndSubBlock()}));
  const Bytes first = beat;
  const Bytes whole = Concat({FileHeader(), first, beat, ShortRecord(11)});
  WriteBytes(Path("whole.kru"), whole);
  RunResult reference = Run({"info", Path("whole.kru").string(), "--json"});
  ASSERT_EQ(reference.code, 0) << reference.err;
  // Cut inside the second record: the first is whole.
  const size_t kept = FileHeader().size() + first.size() + 3;
  WriteBytes(Path("cut.kru"), Bytes(whole.begin(), whole.begin() + static_cast<long>(kept)));

  RunResult json = Run({"info", Path("cut.kru").string(), "--json"});
  EXPECT_EQ(json.code, 1);
  EXPECT_EQ(JsonNumber(json.out, "bytes"), kept);
  EXPECT_EQ(JsonNumber(json.out, "cut_off_bytes"), 3u) << json.out;
  EXPECT_NE(json.out.find("\"records\": {\"music\": 1}"), std::string::npos) << json.out;
  EXPECT_EQ(JsonNumber(json.out, "duration_ms"), 500u) << json.out;
  EXPECT_EQ(JsonNumber(reference.out, "duration_ms"), 1000u) << reference.out;
  EXPECT_NE(json.err.find("cut short, its last 3 bytes are an incomplete record"), std::string::npos) << json.err;
  RunResult text = Run({"info", Path("cut.kru").string()});
  EXPECT_EQ(text.code, 1);
  EXPECT_NE(text.out.find("records:   music 1\ncut off:   3 bytes"), std::string::npos) << text.out;
  EXPECT_EQ(JsonNumber(reference.out, "cut_off_bytes"), 0u) << "only a stream cut short has it";
}

TEST_F(CliTest, DamagedInputsGiveAMessageNamingTheStatus) {
  TUNE_OR_SKIP(tune);
  const Bytes stream = CorpusKruStream(tune);
  ASSERT_GT(stream.size(), 100u);
  std::mt19937 random(20261222);
  Bytes noise(4096);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  noise[0] = 'x';
  Bytes headerAndNoise = {'W', 'Q', 3, 0, 0, 0, 0, 0};
  headerAndNoise.insert(headerAndNoise.end(), noise.begin(), noise.end());
  Bytes version9 = stream;
  version9[2] = 9;

  struct Damaged {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Damaged> damaged = {
      {"truncated.kru", Bytes(stream.begin(), stream.end() - 5)},
      {"noise.kru", noise},
      {"header-and-noise.kru", headerAndNoise},
      {"version9.kru", version9},
      {"empty.kru", Bytes()},
      // Whole records whose music the decoder refuses.
      {"bad-kind.kru", Concat({FileHeader(), MusicRecord(Concat({HeaderSubBlock(96, 120), SubBlock(7, {0})})),
                               ShortRecord(11)})},
      {"bad-compression.kru", Concat({FileHeader(), MusicRecord({0x00, 0x04, 0x05, 0x00, 0x01}), ShortRecord(11)})},
  };
  for (const Damaged& d : damaged) WriteBytes(Path(d.name), d.bytes);

  for (const char* command : {"info", "decode", "to-mid", "play", "render"}) {
    for (const Damaged& d : damaged) {
      SCOPED_TRACE(std::string(command) + " " + d.name);
      std::vector<std::string> args = {command, Path(d.name).string()};
      if (std::string(command) != "info" && std::string(command) != "decode") {
        args.push_back("-o");
        args.push_back(Path("out.bin").string());
      }
      if (std::string(command) == "play") args.resize(2);
      // play plays the complete records of a stream cut short (its own test).
      if (std::string(command) == "play" && std::string(d.name) == "truncated.kru") continue;
      RunResult result = Run(args);
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.code, 1) << result.err;
      EXPECT_EQ(result.err.rfind(std::string("wqmd ") + command + ": ", 0), 0u) << result.err;
      EXPECT_NE(result.err.find("(WQMD_"), std::string::npos) << result.err;
    }
    // The conversion names the refusal's cause, not the want of memory that
    // the library's entry point reports for every refusal.
    if (std::string(command) == "to-mid") {
      EXPECT_NE(Run({command, Path("bad-kind.kru").string(), "-o", Path("out.bin").string()})
                    .err.find("(WQMD_ERR_CORRUPT)"),
                std::string::npos);
      EXPECT_NE(Run({command, Path("bad-compression.kru").string(), "-o", Path("out.bin").string()})
                    .err.find("(WQMD_ERR_BAD_COMPRESSION)"),
                std::string::npos);
    }
    RunResult missing = Run({command, Path("missing.kru").string()});
    if (std::string(command) == "to-mid" || std::string(command) == "info" || std::string(command) == "decode" ||
        std::string(command) == "play") {
      EXPECT_EQ(missing.code, 1) << command << " " << missing.err;
      EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
    }
  }
  EXPECT_FALSE(fs::exists(Path("out.bin")));

  // Standard MIDI Files the writer cannot read.
  const Bytes smf = ReadFileBytes(tune);
  Bytes smfNoise = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 0x60};
  smfNoise.insert(smfNoise.end(), noise.begin(), noise.end());
  WriteBytes(Path("truncated.mid"), Bytes(smf.begin(), smf.begin() + static_cast<long>(smf.size() / 2)));
  WriteBytes(Path("noise.mid"), smfNoise);
  for (const char* name : {"truncated.mid", "noise.mid"}) {
    for (const char* command : {"encode", "play"}) {
      SCOPED_TRACE(std::string(command) + " " + name);
      std::vector<std::string> args = {command, Path(name).string()};
      if (std::string(command) == "encode") args.insert(args.end(), {"-o", Path("out.kru").string()});
      RunResult result = Run(args);
      EXPECT_EQ(result.code, 1) << result.err;
      EXPECT_NE(result.err.find("(WQMD_ERR_BAD_PARAM)"), std::string::npos) << result.err;
    }
  }
}

TEST_F(CliTest, RenderMatchesThePlayingTimeAndRepeatsExactly) {
#ifndef WQMD_HAVE_FLUIDSYNTH
  GTEST_SKIP() << "built without FluidSynth";
#endif
  TUNE_OR_SKIP(tune);
  const std::string kru = Path("render.kru").string();
  ASSERT_EQ(Run({"encode", tune, "-o", kru}).code, 0);
  const uint32_t duration = JsonNumber(Run({"info", kru, "--json"}).out, "duration_ms");
  ASSERT_GT(duration, 0u);

  const std::string wav = Path("render.wav").string();
  RunResult rendered = Run({"render", kru, "-o", wav});
  if (rendered.code != 0 && rendered.err.find("SoundFont") != std::string::npos) {
    GTEST_SKIP() << "no SoundFont: " << rendered.err;
  }
  ASSERT_EQ(rendered.code, 0) << rendered.err;

  const std::string bytes = Slurp(wav);
  ASSERT_GT(bytes.size(), 44u);
  ASSERT_EQ(bytes.substr(0, 4), "RIFF");
  ASSERT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  auto u32 = [&bytes](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24);
  };
  const uint32_t rate = u32(24);
  const uint32_t dataBytes = u32(40);
  ASSERT_EQ(dataBytes, bytes.size() - 44);
  const double seconds = static_cast<double>(dataBytes) / 4 / rate;
  EXPECT_NEAR(seconds * 1000, duration, duration * 0.01);

  int peak = 0;
  double energy = 0;
  const int16_t* samples = reinterpret_cast<const int16_t*>(bytes.data() + 44);
  for (size_t i = 0; i < dataBytes / 2; ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    energy += static_cast<double>(samples[i]) * samples[i];
  }
  EXPECT_GT(peak, 3000);
  EXPECT_GT(std::sqrt(energy / (dataBytes / 2)), 100.0);

  // The .mid file renders through the same path, to the same bytes.
  const std::string again = Path("again.wav").string();
  ASSERT_EQ(Run({"render", tune, "-o", again}).code, 0);
  EXPECT_TRUE(Slurp(again) == bytes);
}

// The embedded synthesizer as the mapper's output, in real time, with a
// JACK server on its dummy driver standing in for a sound card.  FluidSynth's
// file driver, which would write ./fluidsynth.wav over whatever is there, is
// refused with a word about render.
TEST_F(CliTest, PlaysOnTheEmbeddedSynthesizer) {
#ifndef WQMD_HAVE_FLUIDSYNTH
  GTEST_SKIP() << "built without FluidSynth";
#endif
  const char* font = std::getenv("WQMD_SOUNDFONT");
  if ((font == nullptr || !fs::exists(font)) && !fs::exists("/usr/share/sounds/sf2/default-GM.sf2")) {
    GTEST_SKIP() << "no General MIDI SoundFont (install timgm6mb-soundfont)";
  }
  WriteBytes(Path("synth.mid"), ShortMidi());
  DummyJackServer server("cli-synth");
  if (server.Running()) {
    RunResult result = Run({"play", Path("synth.mid").string()}, "/dev/null", "",
                           {{"WQMD_MIDI_OUT", "synth"}, {"WQMD_AUDIO_DRIVER", "jack"},
                            {"JACK_DEFAULT_SERVER", server.Name()}});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.err.find("output: synth (WQMD_MIDI_OUT=synth)"), std::string::npos) << result.err;
  }

  const fs::path wav = Path("fluidsynth.wav");
  WriteBytes(wav, {'k', 'e', 'e', 'p'});
  RunResult file = Run({"play", Path("synth.mid").string()}, "/dev/null", "",
                       {{"WQMD_MIDI_OUT", "synth"}, {"WQMD_AUDIO_DRIVER", "file"}});
  EXPECT_EQ(file.code, 1);
  EXPECT_NE(file.err.find("wqmd render"), std::string::npos) << file.err;
  EXPECT_EQ(Slurp(wav), "keep");

  RunResult refused = Run({"play", Path("synth.mid").string()}, "/dev/null", "",
                          {{"WQMD_MIDI_OUT", "synth"}, {"WQMD_AUDIO_DRIVER", "no-such-driver"}});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("WQMD_AUDIO_DRIVER=no-such-driver"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("(WQMD_ERR_OPEN_FAILED)"), std::string::npos) << refused.err;
}

// Every way a play finds no output names a way forward, says what went
// wrong once, and names what the user asked for.  (Here, not among the
// plays under ThreadSanitizer: the synthesizer is tried.)
TEST_F(CliTest, PlayWithoutAnOutputNamesAWayForward) {
  WriteBytes(Path("way.mid"), ShortMidi());
  const std::string mid = Path("way.mid").string();
  struct Case {
    std::vector<std::string> args;
    std::string midiOut;  // WQMD_MIDI_OUT
    int code;
    std::string said;     // what the message must hold
  };
  const std::vector<Case> cases = {
      {{"play", mid}, "none", 1, "no MIDI output: WQMD_MIDI_OUT=none"},
      // The address -l lists is taken by -p: the synthesizer is tried.
      {{"play", mid, "-p", "synth"}, "record", 1, "synth"},
      // -a chooses the synthesizer, whatever the environment chose.
      {{"play", mid, "-a", "nonsense"}, "record", 1, "nonsense"},
      {{"play", mid, "-a", "file"}, "record", 2, "-a file would write ./fluidsynth.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " with WQMD_MIDI_OUT=" + c.midiOut);
    RunResult result = Run(c.args, "/dev/null", "", {{"WQMD_MIDI_OUT", c.midiOut}});
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("wqmd render"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("output: record"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("no writable ALSA sequencer port"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("no MIDI output available"), std::string::npos) << "said twice: " << result.err;
  }
  EXPECT_FALSE(fs::exists(Path("fluidsynth.wav")));
  RunResult both = Run({"play", mid, "-a", "alsa", "-p", "128:0"});
  EXPECT_EQ(both.code, 2);
  EXPECT_NE(both.err.find("-a is the embedded synthesizer's audio driver; it does not go with -p"),
            std::string::npos)
      << both.err;
}

// Not among the threaded play tests: FluidSynth's OpenMP runtime is not
// instrumented for ThreadSanitizer.
TEST_F(CliTest, FluidSynthAndAlsaSpeakOnlyWithVerbose) {
  if (!fs::exists("/usr/share/sounds/sf2/default-GM.sf2")) GTEST_SKIP() << "no General MIDI SoundFont";
  WriteBytes(Path("quiet.mid"), ShortMidi());
  const std::vector<std::pair<std::string, std::string>> synth = {{"WQMD_MIDI_OUT", "synth"}};
  RunResult quiet = Run({"play", Path("quiet.mid").string(), "-a", "alsa"}, "/dev/null", "", synth);
  EXPECT_EQ(quiet.err.find("ALSA lib"), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.err.find("fluidsynth:"), std::string::npos) << quiet.err;
  if (quiet.code == 1 && quiet.err.find("cannot open synth") != std::string::npos) {
    // No sound card here: ALSA has its say with --verbose.
    RunResult verbose = Run({"play", Path("quiet.mid").string(), "-a", "alsa", "--verbose"}, "/dev/null", "", synth);
    EXPECT_NE(verbose.err.find("ALSA lib"), std::string::npos) << verbose.err;
  }
}

TEST_F(CliTest, DevicesShowsTheMapperChoice) {
  RunResult result = Run({"devices"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.out.find("mapper: record (WQMD_MIDI_OUT=record"), std::string::npos) << result.out;
#if !defined(WQMD_HAVE_FLUIDSYNTH) && !defined(WQMD_HAVE_ALSA)
  result = Run({"devices"}, "/dev/null", "", {{"WQMD_MIDI_OUT", ""}, {"ALSA_OUTPUT_PORTS", ""}});
  EXPECT_NE(result.out.find("mapper: no output (this build has no embedded synthesizer, and this build has no "
                            "ALSA sequencer output"),
            std::string::npos)
      << result.out;
#endif
}

}  // namespace
}  // namespace wqmd::test
