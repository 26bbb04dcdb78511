// The MIDI outputs the POSIX back end offers, and the one the MIDI mapper
// stands for.
//
// Outputs, in device-id order: the embedded synthesizer (where a SoundFont
// is installed), then every writable ALSA sequencer port of another client,
// then every MIDI input port of the running JACK server.
// WQMD_MIDI_OUT=record offers the recording sink alone, for tests.
//
// The mapper's output: the host's choice or else WQMD_MIDI_OUT (synth,
// alsa:CLIENT:PORT, jack, jack:CLIENT:PORT, none, record) when set, and
// nothing else then; failing that, the first port named by
// ALSA_OUTPUT_PORTS (the variable aplaymidi and pmidi honour) that is there;
// failing that, the synthesizer when an audio device is there too; else the
// first sequencer port that is a synthesizer (never a through port); else
// the first JACK port that is a synthesizer; else none.  Discovery runs at every engine start, so it only looks: nothing is
// opened, loaded or printed.
#include <cstdlib>
#include <cstring>

#include "platform/posix/midi_driver.h"
#include "platform/posix/output_settings.h"
#include "platform/posix/recording_output.h"

#ifdef WQMD_HAVE_ALSA
#include "platform/posix/alsa_output.h"
#endif
#ifdef WQMD_HAVE_FLUIDSYNTH
#include "platform/posix/synth_output.h"
#endif
#ifdef WQMD_HAVE_JACK
#include "platform/posix/jack_output.h"
#endif

namespace wqmd::platform::posix {
namespace {

constexpr char kRecordName[] = "record";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

int IndexOf(const std::vector<std::unique_ptr<MidiDriver>>& drivers, const std::string& name) {
  for (size_t i = 0; i < drivers.size(); ++i) {
    if (drivers[i]->Name() == name) return static_cast<int>(i);
  }
  return -1;
}

// The driver an ALSA address names ("128:0", "FLUID Synth:0"), or -1.
int AlsaIndex(const std::vector<std::unique_ptr<MidiDriver>>& drivers, const std::string& address) {
#ifdef WQMD_HAVE_ALSA
  int client = 0;
  int port = 0;
  if (!ResolveAlsaAddress(address, &client, &port)) return -1;
  return IndexOf(drivers, AlsaDriverName(client, port));
#else
  (void)drivers;
  (void)address;
  return -1;
#endif
}

void Say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

bool IsJackWords(const std::string& choice) { return choice == "jack" || choice.rfind("jack:", 0) == 0; }

#ifdef WQMD_HAVE_JACK
// The first JACK port that is a synthesizer, else (unless only those will
// do) the first JACK port; -1 for none.
int FirstJackIndex(const std::vector<std::unique_ptr<MidiDriver>>& drivers, bool synthesizerOnly) {
  int first = -1;
  for (size_t i = 0; i < drivers.size(); ++i) {
    if (drivers[i]->Name().rfind(kJackPrefix, 0) != 0) continue;
    if (drivers[i]->Caps().technology == 2) return static_cast<int>(i);
    if (first < 0 && !synthesizerOnly) first = static_cast<int>(i);
  }
  return first;
}
#endif

int ChooseJack(const std::vector<std::unique_ptr<MidiDriver>>& drivers, const std::string& choice,
               const std::string& given, std::string* why) {
#ifdef WQMD_HAVE_JACK
  const int index = choice == kJackAnyName ? FirstJackIndex(drivers, false) : IndexOf(drivers, choice);
  if (index >= 0) {
    Say(why, given);
    return index;
  }
  const std::string problem = JackListingProblem();
  Say(why, given + ", but " + (problem.empty() ? "no JACK MIDI input port has that name" : problem));
  return -1;
#else
  (void)drivers;
  (void)choice;
  Say(why, given + ", but this build has no JACK output");
  return -1;
#endif
}

int ChooseNamed(const std::vector<std::unique_ptr<MidiDriver>>& drivers, const SettingValue& setting,
                std::string* why) {
  const std::string& choice = setting.value;
  const std::string given = setting.fromHost ? "the host chose " + choice : setting.label + "=" + choice;
  if (choice == "none") {
    Say(why, given + ": no output");
    return -1;
  }
  if (choice == kRecordName) {
    const int index = IndexOf(drivers, kRecordName);
    Say(why, index >= 0 ? given + ": the recording sink" : given + ", but the recording sink is not there");
    return index;
  }
  if (choice == "synth") {
    const int index = IndexOf(drivers, "synth");
    if (index >= 0) {
      Say(why, given);
      return index;
    }
#ifdef WQMD_HAVE_FLUIDSYNTH
    std::string sf;
    FindSoundFont(&sf);
    Say(why, given + ", but the synthesizer has " + sf);
#else
    Say(why, given + ", but this build has no embedded synthesizer");
#endif
    return -1;
  }
  if (choice.rfind("alsa:", 0) == 0) {
#ifdef WQMD_HAVE_ALSA
    const std::string address = choice.substr(5);
    const int index = address.empty() ? -1 : AlsaIndex(drivers, address);
    Say(why, index >= 0 ? given : given + ", but no writable ALSA sequencer port has that address");
    return index;
#else
    Say(why, given + ", but this build has no ALSA sequencer output");
    return -1;
#endif
  }
  if (IsJackWords(choice)) return ChooseJack(drivers, choice, given, why);
  Say(why, given + " is none of synth, alsa:CLIENT:PORT, jack, jack:CLIENT:PORT, none: no output");
  return -1;
}

}  // namespace

std::vector<std::unique_ptr<MidiDriver>> DiscoverMidiDrivers() {
  std::vector<std::unique_ptr<MidiDriver>> drivers;
  if (ReadOutputSetting(OutputSetting::kMapperOutput).value == kRecordName) {
    drivers.push_back(MakeRecordingOutput());
    return drivers;
  }
#ifdef WQMD_HAVE_FLUIDSYNTH
  std::string soundFont = FindSoundFont(nullptr);
  if (!soundFont.empty()) drivers.push_back(MakeSynthOutput(std::move(soundFont)));
#endif
#ifdef WQMD_HAVE_ALSA
  for (const AlsaPortInfo& port : ListAlsaPorts()) drivers.push_back(MakeAlsaOutput(port));
#endif
#ifdef WQMD_HAVE_JACK
  for (const JackPortInfo& port : ListJackPorts(nullptr)) drivers.push_back(MakeJackOutput(port));
#endif
  return drivers;
}

int ChooseMapperDriver(const std::vector<std::unique_ptr<MidiDriver>>& drivers, std::string* why) {
  const SettingValue choice = ReadOutputSetting(OutputSetting::kMapperOutput);
  if (!choice.value.empty()) return ChooseNamed(drivers, choice, why);

  std::string passedOver;
  const std::string listed = Env("ALSA_OUTPUT_PORTS");
  if (!listed.empty()) {
    size_t start = 0;
    while (start <= listed.size()) {
      size_t comma = listed.find(',', start);
      if (comma == std::string::npos) comma = listed.size();
      const std::string address = listed.substr(start, comma - start);
      const int index = address.empty() ? -1 : AlsaIndex(drivers, address);
      if (index >= 0) {
        Say(why, "ALSA_OUTPUT_PORTS names " + address);
        return index;
      }
      start = comma + 1;
    }
    passedOver = "ALSA_OUTPUT_PORTS=" + listed + " names no port that is there; ";
  }

#ifdef WQMD_HAVE_FLUIDSYNTH
  const int synth = IndexOf(drivers, "synth");
  std::string audio;
  const bool canSound = AudioDevicePresent(&audio);
  if (synth >= 0 && canSound) {
    Say(why, passedOver + "the embedded synthesizer, with " + audio);
    return synth;
  }
#endif
#ifdef WQMD_HAVE_ALSA
  for (size_t i = 0; i < drivers.size(); ++i) {
    if (drivers[i]->Name().rfind("alsa:", 0) == 0 && drivers[i]->Caps().technology == 2) {
      Say(why, passedOver + "the first ALSA sequencer port that is a synthesizer");
      return static_cast<int>(i);
    }
  }
#endif
#ifdef WQMD_HAVE_JACK
  if (const int jack = FirstJackIndex(drivers, true); jack >= 0) {
    Say(why, passedOver + "the first JACK MIDI port that is a synthesizer");
    return jack;
  }
#endif
  std::string reason = passedOver;
#ifdef WQMD_HAVE_FLUIDSYNTH
  if (synth < 0) {
    std::string sf;
    FindSoundFont(&sf);
    reason += "the embedded synthesizer has " + sf;
  } else {
    reason += "the embedded synthesizer has " + audio;
  }
#else
  reason += "this build has no embedded synthesizer";
#endif
#ifdef WQMD_HAVE_ALSA
  reason += ", and no ALSA sequencer port is a synthesizer";
#else
  reason += ", and this build has no ALSA sequencer output";
#endif
  Say(why, reason);
  return -1;
}

}  // namespace wqmd::platform::posix
