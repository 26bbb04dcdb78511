// The MIDI outputs the POSIX back end offers, and the one the MIDI mapper
// stands for, from the table of drivers.
//
// Outputs, in device-id order: each driver's, in table order.  A driver
// offered only when chosen (the recording sink) is then offered alone.
//
// The mapper's output: the host's choice or else WQMD_MIDI_OUT when set, and
// nothing else then; failing that, the first address named by a driver's
// preferred list (ALSA_OUTPUT_PORTS, the variable aplaymidi and pmidi
// honour) that is there; failing that, the first output a driver offers, in
// table order (the synthesizer when an audio device is there too, the first
// sequencer port that is a synthesizer); else none, with each driver's
// reason.
#include <cstdlib>

#include "platform/posix/midi_driver.h"
#include "platform/posix/output_settings.h"

namespace wqmd::platform::posix {
namespace {

void Say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

std::vector<OutputWord> Forms() {
  std::vector<OutputWord> forms;
  for (const MidiDriver* driver : MidiDrivers()) forms.push_back(OutputWord{driver->name, driver->address});
  return forms;
}

// "synth, alsa:CLIENT:PORT, none": the words help shows.
std::string ShownForms() {
  std::string shown;
  for (const MidiDriver* driver : MidiDrivers()) {
    if (driver->form == nullptr) continue;
    if (!shown.empty()) shown += ", ";
    shown += driver->form;
  }
  return shown;
}

int ChooseNamed(const MidiOutputs& outputs, const MapperChoice& mapper, std::string* why) {
  const OutputChoice& choice = mapper.choice;
  const std::string given = mapper.fromHost ? "the host chose " + choice.words : mapper.label + "=" + choice.words;
  const MidiDriver* driver = MidiDrivers().Find(choice.driver);
  if (driver == nullptr) {
    Say(why, given + " is none of " + ShownForms() + ": no output");
    return -1;
  }
  if (!driver->Built()) {
    Say(why, given + ", but this build has no " + driver->what);
    return -1;
  }
  std::string rest;
  const int index = driver->ops->resolve(choice.address, outputs, &rest);
  Say(why, given + rest);
  return index;
}

// The first address of a driver's preferred list that is there.
int ChoosePreferred(const MidiOutputs& outputs, std::string* passedOver, std::string* why) {
  for (const MidiDriver* driver : MidiDrivers()) {
    if (driver->preferredList == nullptr) continue;
    const char* value = std::getenv(driver->preferredList);
    const std::string listed = value != nullptr ? value : "";
    if (listed.empty()) continue;
    size_t start = 0;
    while (driver->Built() && start <= listed.size()) {
      size_t comma = listed.find(',', start);
      if (comma == std::string::npos) comma = listed.size();
      const std::string address = listed.substr(start, comma - start);
      std::string ignored;
      const int index = address.empty() ? -1 : driver->ops->resolve(address, outputs, &ignored);
      if (index >= 0) {
        Say(why, std::string(driver->preferredList) + " names " + address);
        return index;
      }
      start = comma + 1;
    }
    *passedOver += std::string(driver->preferredList) + "=" + listed + " names no port that is there; ";
  }
  return -1;
}

}  // namespace

OutputChoice ParseChoice(const std::string& words) {
  const std::vector<OutputWord> forms = Forms();
  return ParseOutputChoice(words, forms.data(), forms.size());
}

MapperChoice ReadMapperChoice() {
  MapperChoice mapper;
  const OutputChoice host = HostOutputChoice();
  if (!host.Automatic()) {
    mapper.choice = host;
    mapper.fromHost = true;
    mapper.label = "the host's output";
    return mapper;
  }
  const SettingValue setting = ReadOutputSetting(OutputSetting::kMapperOutput);
  mapper.choice = ParseChoice(setting.value);
  mapper.label = setting.label;
  return mapper;
}

MidiOutputs DiscoverMidiOutputs(const MapperChoice& mapper) {
  MidiOutputs outputs;
  const MidiDriver* chosen = MidiDrivers().Find(mapper.choice.driver);
  if (chosen != nullptr && chosen->onlyWhenChosen && chosen->Built()) {
    chosen->ops->discover(&outputs);
    return outputs;
  }
  for (const MidiDriver* driver : MidiDrivers()) {
    if (driver->Built() && !driver->onlyWhenChosen) driver->ops->discover(&outputs);
  }
  return outputs;
}

MidiOutputs DiscoverMidiOutputs() { return DiscoverMidiOutputs(ReadMapperChoice()); }

int ChooseMapperOutput(const MidiOutputs& outputs, const MapperChoice& mapper, std::string* why) {
  if (!mapper.choice.Automatic()) return ChooseNamed(outputs, mapper, why);

  std::string passedOver;
  const int preferred = ChoosePreferred(outputs, &passedOver, why);
  if (preferred >= 0) return preferred;

  std::string reasons;
  for (const MidiDriver* driver : MidiDrivers()) {
    if (!driver->automatic) continue;
    std::string reason = std::string("this build has no ") + driver->what;
    if (driver->Built()) {
      const int index = driver->ops->offer(outputs, &reason);
      if (index >= 0) {
        Say(why, passedOver + reason);
        return index;
      }
    }
    reasons += (reasons.empty() ? "" : ", and ") + reason;
  }
  Say(why, passedOver + reasons);
  return -1;
}

int ChooseMapperOutput(const MidiOutputs& outputs, std::string* why) {
  return ChooseMapperOutput(outputs, ReadMapperChoice(), why);
}

}  // namespace wqmd::platform::posix
