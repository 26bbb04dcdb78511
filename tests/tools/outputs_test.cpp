// The POSIX back end's outputs: which one the mapper stands for, the
// embedded synthesizer's volume, and the ALSA sequencer ports where there
// is a sequencer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/midi_driver.h"
#include "support/dummy_jack_server.h"

#ifdef WQMD_HAVE_ALSA
#include "platform/posix/alsa_output.h"
#endif
#ifdef WQMD_HAVE_FLUIDSYNTH
#include "platform/posix/synth_output.h"
#endif

namespace wqmd::platform::posix {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

struct Choice {
  int index;
  std::string name;
  std::string why;
};

Choice Choose() {
  auto outputs = DiscoverMidiOutputs();
  Choice choice;
  choice.index = ChooseMapperOutput(outputs, &choice.why);
  if (choice.index >= 0) choice.name = outputs[static_cast<size_t>(choice.index)]->Name();
  return choice;
}

// A build without the synthesizer or without ALSA says which it lacks
// when it explains the mapper's choice.
TEST(MapperChoice, SaysWhichOutputsThisBuildLacks) {
  ScopedEnv env({{"WQMD_MIDI_OUT", nullptr}, {"ALSA_OUTPUT_PORTS", nullptr}});
  const Choice choice = Choose();
  if (choice.index >= 0) GTEST_SKIP() << "an output was found: " << choice.why;
#ifndef WQMD_HAVE_FLUIDSYNTH
  EXPECT_NE(choice.why.find("this build has no embedded synthesizer"), std::string::npos) << choice.why;
#endif
#ifndef WQMD_HAVE_ALSA
  EXPECT_NE(choice.why.find("this build has no ALSA sequencer output"), std::string::npos) << choice.why;
#endif
  ScopedEnv synth({{"WQMD_MIDI_OUT", "synth"}, {"WQMD_SOUNDFONT", "/nonexistent/font.sf2"}});
#ifndef WQMD_HAVE_FLUIDSYNTH
  EXPECT_NE(Choose().why.find("this build has no embedded synthesizer"), std::string::npos);
#else
  EXPECT_EQ(Choose().why.find("this build"), std::string::npos);
#endif
}

#ifdef WQMD_HAVE_ALSA
constexpr char kNoSuchPort[] = "no writable ALSA sequencer port";
#else
constexpr char kNoSuchPort[] = "this build has no ALSA sequencer output";
#endif
#ifdef WQMD_HAVE_JACK
constexpr char kNoJackServer[] = "but no JACK server \"wqmd-test-nowhere\" is running";
#else
constexpr char kNoJackServer[] = "this build has no JACK output";
#endif

TEST(MapperChoice, NamedOutputsAndRefusals) {
  const fs::path font = fs::temp_directory_path() / ("wqmd_outputs_test_" + std::to_string(getpid()) + ".sf2");
  std::ofstream(font) << "not really a SoundFont; discovery does not load it";
  struct Case {
    const char* choice;
    const char* soundFont;
    const char* expectedName;  // "" for no output
    const char* whyHas;
  };
  const Case cases[] = {
      {"record", nullptr, "record", "recording sink"},
      {"none", font.c_str(), "", "WQMD_MIDI_OUT=none"},
      {"bogus", font.c_str(), "", "none of synth, alsa:CLIENT:PORT, jack, jack:CLIENT:PORT, none"},
      {"alsa:", font.c_str(), "", kNoSuchPort},
      {"alsa:nowhere:7", font.c_str(), "", kNoSuchPort},
      {"jack", font.c_str(), "", kNoJackServer},
      {"jack:nowhere:in", font.c_str(), "", kNoJackServer},
#ifdef WQMD_HAVE_FLUIDSYNTH
      {"synth", font.c_str(), "synth", "WQMD_MIDI_OUT=synth"},
      {"synth", "/nonexistent/font.sf2", "", "which is not a file"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.choice) + " " + (c.soundFont ? c.soundFont : "-"));
    ScopedEnv env({{"WQMD_MIDI_OUT", c.choice}, {"WQMD_SOUNDFONT", c.soundFont},
                   {"JACK_DEFAULT_SERVER", "wqmd-test-nowhere"}});
    Choice choice = Choose();
    EXPECT_EQ(choice.name, c.expectedName);
    EXPECT_EQ(choice.index >= 0, *c.expectedName != '\0');
    EXPECT_NE(choice.why.find(c.whyHas), std::string::npos) << choice.why;
  }
  // The recording sink is offered alone, so that tests know its device id.
  {
    ScopedEnv env({{"WQMD_MIDI_OUT", "record"}});
    EXPECT_EQ(DiscoverMidiOutputs().size(), 1u);
  }
  fs::remove(font);
}

// What the host chooses wins over the environment, which holds again once
// the host gives the choice back.
TEST(MapperChoice, TheHostsChoiceOverTheEnvironment) {
  ScopedEnv env({{"WQMD_MIDI_OUT", "none"}, {"WQMD_SOUNDFONT", "/nonexistent/env.sf2"}});
  ASSERT_EQ(SelectMapperOutput("record"), 0u);
  Choice choice = Choose();
  EXPECT_EQ(choice.name, "record");
  EXPECT_NE(choice.why.find("the host chose record"), std::string::npos) << choice.why;
  std::string name;
  std::string why;
  DescribeMapperOutput(&name, &why);
  EXPECT_EQ(name, "record");
  EXPECT_EQ(ListOutputs().substr(0, 9), "0\trecord\t");
  EXPECT_EQ(SelectMapperOutput("bogus"), kMmSysErrInvalParam);
  EXPECT_EQ(Choose().name, "record");
  ASSERT_EQ(SelectMapperOutput(nullptr), 0u);
  choice = Choose();
  EXPECT_EQ(choice.index, -1);
  EXPECT_NE(choice.why.find("WQMD_MIDI_OUT=none"), std::string::npos) << choice.why;
#ifdef WQMD_HAVE_FLUIDSYNTH
  ASSERT_EQ(SetOutputOption("soundfont", "/nonexistent/host.sf2"), 0u);
  std::string where;
  FindSoundFont(&where);
  EXPECT_NE(where.find("the host's soundfont names /nonexistent/host.sf2"), std::string::npos) << where;
  ASSERT_EQ(SetOutputOption("soundfont", ""), 0u);
  FindSoundFont(&where);
  EXPECT_NE(where.find("WQMD_SOUNDFONT names /nonexistent/env.sf2"), std::string::npos) << where;
#endif
  EXPECT_EQ(SetOutputOption("loudness", "11"), kMmSysErrInvalParam);
}

// Every output the list shows is a choice the host may make by that name,
// and choosing it makes the mapper stand for it.
TEST(MapperChoice, EveryListedOutputCanBeChosenByItsName) {
  const fs::path font = fs::temp_directory_path() / ("wqmd_outputs_listed_" + std::to_string(getpid()) + ".sf2");
  std::ofstream(font) << "discovery does not load it";
  for (const char* environment : {"", "record"}) {
    SCOPED_TRACE(environment);
    ScopedEnv env({{"WQMD_MIDI_OUT", environment}, {"WQMD_SOUNDFONT", font.c_str()}});
    std::istringstream lines(ListOutputs());
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
      const size_t tab = line.find('\t');
      const std::string name = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      SCOPED_TRACE(name);
      ASSERT_EQ(SelectMapperOutput(name.c_str()), 0u);
      std::string chosen;
      std::string why;
      DescribeMapperOutput(&chosen, &why);
      EXPECT_EQ(chosen, name) << why;
      ++listed;
    }
    ASSERT_EQ(SelectMapperOutput(nullptr), 0u);
#ifdef WQMD_HAVE_FLUIDSYNTH
    EXPECT_GE(listed, 1);
#endif
  }
  fs::remove(font);
}

#ifdef WQMD_HAVE_FLUIDSYNTH
// A host that chose the synthesizer learns why it did not open.
TEST(MapperChoice, TheOpenErrorSaysWhyTheChosenOutputDidNotOpen) {
  const fs::path font = fs::temp_directory_path() / ("wqmd_outputs_bad_" + std::to_string(getpid()) + ".sf2");
  std::ofstream(font) << "not a SoundFont";
  ASSERT_EQ(SetOutputOption("soundfont", font.c_str()), 0u);
  ASSERT_EQ(SelectMapperOutput("synth"), 0u);
  std::string value;
  std::string reason;
  ASSERT_EQ(GetOutputOption("soundfont", &value, &reason), 0u);
  EXPECT_EQ(value, font.string());
  MidiOutHandle handle = 0;
  EXPECT_NE(midiOutOpen(&handle, kMidiMapper), 0u);
  ASSERT_EQ(GetOutputOption("open-error", &value, &reason), 0u);
  EXPECT_NE(value.find("cannot load the SoundFont"), std::string::npos) << value;
  SelectMapperOutput(nullptr);
  SetOutputOption("soundfont", nullptr);
  fs::remove(font);
}
#endif

#ifdef WQMD_HAVE_FLUIDSYNTH
TEST(MapperChoice, AutomaticChoiceNeedsSoundFontAndAudio) {
  const fs::path font = fs::temp_directory_path() / ("wqmd_outputs_auto_" + std::to_string(getpid()) + ".sf2");
  std::ofstream(font) << "x";
  // A sound server socket that exists makes the synthesizer playable; a
  // runtime directory without one does not (and this machine's ALSA
  // devices, if any, may still count).
  const fs::path runtime = fs::temp_directory_path() / ("wqmd_outputs_run_" + std::to_string(getpid()));
  fs::create_directories(runtime / "pulse");
  {
    ScopedEnv env({{"WQMD_MIDI_OUT", nullptr}, {"ALSA_OUTPUT_PORTS", "nowhere:0"}, {"WQMD_SOUNDFONT", font.c_str()},
                   {"PULSE_SERVER", nullptr}, {"XDG_RUNTIME_DIR", runtime.c_str()}});
    // A plain file where the socket should be is no server.
    std::ofstream(runtime / "pulse" / "native") << "";
    std::string what;
    if (!AudioDevicePresent(&what)) {
      EXPECT_NE(Choose().name, "synth") << what;
    }
    fs::remove(runtime / "pulse" / "native");
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (runtime / "pulse" / "native").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Choice choice = Choose();
    EXPECT_EQ(choice.name, "synth");
    EXPECT_NE(choice.why.find("ALSA_OUTPUT_PORTS=nowhere:0 names no port"), std::string::npos) << choice.why;
    EXPECT_NE(choice.why.find("sound server"), std::string::npos) << choice.why;
    close(server);
    fs::remove(runtime / "pulse" / "native");
    if (!AudioDevicePresent(&what)) {
      Choice silent = Choose();
      EXPECT_NE(silent.name, "synth");
      EXPECT_NE(silent.why.find("no sound server and no ALSA playback device"), std::string::npos) << silent.why;
    }
  }
  {
    ScopedEnv env({{"WQMD_MIDI_OUT", nullptr}, {"WQMD_SOUNDFONT", "/nonexistent/font.sf2"}});
    Choice choice = Choose();
    EXPECT_NE(choice.name, "synth");
  }
  fs::remove_all(runtime);
  fs::remove(font);
}

TEST(SynthOutput, VolumeIsKeptAcrossOpenAndFailuresAreExplained) {
  auto synth = MakeSynthOutput("/nonexistent/font.sf2");
  EXPECT_EQ(synth->Caps().support, kMidiCapsVolume);
  EXPECT_EQ(synth->Caps().technology, 7u);
  uint32_t volume = 0;
  EXPECT_EQ(synth->GetVolume(&volume), 0u);
  EXPECT_EQ(volume, 0xFFFFFFFFu);
  EXPECT_EQ(synth->SetVolume(0x40004000u), 0u);
  EXPECT_EQ(synth->GetVolume(&volume), 0u);
  EXPECT_EQ(volume, 0x40004000u);
  EXPECT_EQ(synth->GetVolume(nullptr), 0u);
  // Not open: messages and resets are refused, never sent to nothing.
  EXPECT_NE(synth->ShortMsg(0x643C90), 0u);
  EXPECT_NE(synth->Reset(), 0u);
  EXPECT_NE(synth->Open(), 0u);
  EXPECT_NE(SynthOutputLastError().find("/nonexistent/font.sf2"), std::string::npos) << SynthOutputLastError();
  EXPECT_EQ(synth->Close(), 0u);
}

TEST(SynthOutput, AClosedSynthesizerRingsOutAndIsTakenUpAgain) {
  const std::string font = FindSoundFont(nullptr);
  if (font.empty()) GTEST_SKIP() << "no General MIDI SoundFont installed";
  // A JACK server on its dummy driver plays in real time without a sound card.
  test::DummyJackServer server("synth-tail");
  if (!server.Running()) GTEST_SKIP() << "no JACK server (install jackd2)";
  ScopedEnv env({{"WQMD_AUDIO_DRIVER", "jack"}, {"JACK_DEFAULT_SERVER", server.Name().c_str()}});

  auto first = MakeSynthOutput(font);
  ASSERT_EQ(first->Open(), 0u) << SynthOutputLastError();
  EXPECT_EQ(first->ShortMsg(0x643C90), 0u);
  EXPECT_EQ(first->Reset(), 0u);
  EXPECT_EQ(first->Close(), 0u);
  EXPECT_NE(first->ShortMsg(0x643C90), 0u) << "closed: nothing more is sent";

  // The next open, of another output object too, takes up the synthesizer
  // that is still ringing out, in its power-on state.
  auto second = MakeSynthOutput(font);
  ASSERT_EQ(second->Open(), 0u) << SynthOutputLastError();
  EXPECT_EQ(second->ShortMsg(0x643E90), 0u);
  EXPECT_EQ(second->Close(), 0u);
  SynthWaitForTails();
  // A third open after the tail has gone builds a new one.
  ASSERT_EQ(second->Open(), 0u) << SynthOutputLastError();
  EXPECT_EQ(second->Close(), 0u);
  SynthWaitForTails();
}

// FluidSynth's file driver would write ./fluidsynth.wav over whatever is
// there, so it is no audio driver of a live output; a name FluidSynth does
// not know is named as such.  The host learns it when it sets the option,
// the environment's when the output opens.
TEST(SynthOutput, TheFileDriverAndUnknownDriversAreRefused) {
  const std::string font = FindSoundFont(nullptr);
  if (font.empty()) GTEST_SKIP() << "no General MIDI SoundFont installed";
  const fs::path dir = fs::temp_directory_path() / ("wqmd-synth-file-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  std::ofstream("fluidsynth.wav") << "the user's own";

  EXPECT_EQ(SetOutputOption("audio-driver", "file"), kMmSysErrInvalParam);
  const struct {
    const char* driver;
    const char* says;
  } cases[] = {
      {"file", "wqmd render"},
      {"nonsense", "WQMD_AUDIO_DRIVER=nonsense is not an audio driver of this FluidSynth, which has "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    ScopedEnv env({{"WQMD_AUDIO_DRIVER", c.driver}});
    auto synth = MakeSynthOutput(font);
    EXPECT_EQ(synth->Open(), kMmSysErrNoDriver);
    EXPECT_NE(SynthOutputLastError().find(c.says), std::string::npos) << SynthOutputLastError();
  }
  // The host's name is the host's in the sentence.
  ASSERT_EQ(SetOutputOption("audio-driver", "nonsense"), 0u);
  auto synth = MakeSynthOutput(font);
  EXPECT_EQ(synth->Open(), kMmSysErrNoDriver);
  EXPECT_NE(SynthOutputLastError().find("the host's audio-driver=nonsense is not an audio driver"), std::string::npos)
      << SynthOutputLastError();
  ASSERT_EQ(SetOutputOption("audio-driver", nullptr), 0u);
  std::ifstream kept("fluidsynth.wav");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own");
  fs::current_path(before);
  fs::remove_all(dir);
}
#endif

#ifdef WQMD_HAVE_ALSA
TEST(AlsaOutput, PortsOfTheSequencer) {
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
    EXPECT_TRUE(ListAlsaPorts().empty());
    GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq is missing or not usable)";
  }
  const auto ports = ListAlsaPorts();
  for (const AlsaPortInfo& port : ports) {
    SCOPED_TRACE(AlsaDriverName(port.client, port.port));
    EXPECT_NE(port.client, 0);
    EXPECT_FALSE(port.synthesizer && port.clientName == "Midi Through");
    int client = -1;
    int number = -1;
    ASSERT_TRUE(ResolveAlsaAddress(std::to_string(port.client) + ":" + std::to_string(port.port), &client, &number));
    EXPECT_EQ(client, port.client);
    EXPECT_EQ(number, port.port);
  }
  if (ports.empty()) GTEST_SKIP() << "the sequencer has no writable port to play on";
  auto output = MakeAlsaOutput(ports.front());
  EXPECT_EQ(output->Caps().support, 0u);
  uint32_t volume = 1;
  EXPECT_NE(output->GetVolume(&volume), 0u);
  EXPECT_EQ(volume, 0u);
  ASSERT_EQ(output->Open(), 0u) << AlsaOutputLastError();
  // Our own client is not offered as a destination.
  for (const AlsaPortInfo& port : ListAlsaPorts()) EXPECT_NE(port.clientName, "wqmd");
  EXPECT_EQ(output->ShortMsg(0x643C90), 0u);
  EXPECT_EQ(output->Reset(), 0u);
  EXPECT_EQ(output->Close(), 0u);
  EXPECT_NE(output->ShortMsg(0x643C90), 0u);
}
#endif

}  // namespace
}  // namespace wqmd::platform::posix
