// The lookups over a table of MIDI drivers, the discovery of their outputs
// and the mapper's choice among them.
#include "platform/core/midi_driver.h"

#include <cstdlib>
#include <vector>

namespace wqmd::platform {
namespace {

// Callers that need only the index may pass a null why; the text is then dropped.
void Say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

// Answers a position in outputs or -1. A named choice that fails does not fall through to the
// preferred lists or the automatic drivers, and each way out leaves its sentence in why.
int ChooseNamed(const MidiDriverTable& drivers, const MidiOutputs& outputs, const MapperChoice& mapper,
                std::string* why) {
  const OutputChoice& choice = mapper.choice;
  const std::string given = mapper.fromHost ? "the host chose " + choice.words : mapper.label + "=" + choice.words;
  const MidiDriver* driver = drivers.Find(choice.driver);
  if (driver == nullptr) {
    Say(why, given + " is none of " + drivers.ShownForms() + ": no output");
    return -1;
  }
  // Find also answers drivers this build lacks, so this test has to come before ops is used, as it
  // does in the loops below.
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
int ChoosePreferred(const MidiDriverTable& drivers, const MidiOutputs& outputs, std::string* passedOver,
                    std::string* why) {
  // Table order decides between drivers: a later driver's list is read only when no earlier list
  // gave an output.
  for (const MidiDriver* driver : drivers) {
    if (driver->preferredList == nullptr) continue;
    const char* value = std::getenv(driver->preferredList);
    const std::string listed = value != nullptr ? value : "";
    if (listed.empty()) continue;
    size_t start = 0;
    // The bound is <= so that the piece after the last comma is visited too. With "a,,b" the
    // pieces start at 0, 2 and 3; the empty one is skipped without calling resolve, and after "b"
    // start becomes 5, past the size of 4, which ends the loop. Spaces around a comma stay part of
    // the address. A driver that is not built skips the loop, but its list is still noted in
    // passedOver.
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

const MidiDriver* MidiDriverTable::Find(const std::string& name) const {
  for (const MidiDriver* driver : *this) {
    if (name == driver->name) return driver;
  }
  return nullptr;
}

const MidiDriver* MidiDriverTable::OptionOwner(const std::string& key) const {
  for (const MidiDriver* driver : *this) {
    if (driver->options == nullptr) continue;
    // The added spaces make the search match whole words only: "port" is not found in " ports rate
    // ". The option names must therefore be separated by spaces.
    const std::string options = std::string(" ") + driver->options + " ";
    if (options.find(" " + key + " ") != std::string::npos) return driver;
  }
  return nullptr;
}

std::vector<OutputWord> MidiDriverTable::Words() const {
  std::vector<OutputWord> forms;
  for (const MidiDriver* driver : *this) forms.push_back(OutputWord{driver->name, driver->address});
  return forms;
}

OutputChoice MidiDriverTable::Parse(const std::string& words) const {
  const std::vector<OutputWord> forms = Words();
  return ParseOutputChoice(words, forms.data(), forms.size());
}

std::string MidiDriverTable::ShownForms() const {
  std::string shown;
  for (const MidiDriver* driver : *this) {
    // A driver without a form is left out of the message, though Find still answers it by name.
    if (driver->form == nullptr) continue;
    if (!shown.empty()) shown += ", ";
    shown += driver->form;
  }
  return shown;
}

int IndexOfOutput(const MidiOutputs& outputs, const std::string& name) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i]->Name() == name) return static_cast<int>(i);
  }
  return -1;
}

MidiOutputs DiscoverMidiOutputs(const MidiDriverTable& drivers, const MapperChoice& mapper) {
  MidiOutputs outputs;
  const MidiDriver* chosen = drivers.Find(mapper.choice.driver);
  // Such a driver replaces all others in the list. If it is not built, the other drivers are
  // discovered as usual and ChooseNamed then reports the missing driver.
  if (chosen != nullptr && chosen->onlyWhenChosen && chosen->Built()) {
    chosen->ops->discover(&outputs, drivers.context);
    return outputs;
  }
  for (const MidiDriver* driver : drivers) {
    if (driver->Built() && !driver->onlyWhenChosen) driver->ops->discover(&outputs, drivers.context);
  }
  return outputs;
}

// The index is valid only for this outputs list.
int ChooseMapperOutput(const MidiDriverTable& drivers, const MidiOutputs& outputs, const MapperChoice& mapper,
                       std::string* why) {
  if (!mapper.choice.Automatic()) return ChooseNamed(drivers, outputs, mapper, why);

  std::string passedOver;
  const int preferred = ChoosePreferred(drivers, outputs, &passedOver, why);
  if (preferred >= 0) return preferred;

  std::string reasons;
  for (const MidiDriver* driver : drivers) {
    if (!driver->automatic) continue;
    // This reason stands when the driver is not built, since offer is then not called.
    std::string reason = std::string("this build has no ") + driver->what;
    if (driver->Built()) {
      const int index = driver->ops->offer(outputs, &reason);
      if (index >= 0) {
        // Lists that were set but matched nothing are named before the reason, so the host sees
        // why they did not decide.
        Say(why, passedOver + reason);
        return index;
      }
    }
    reasons += (reasons.empty() ? "" : ", and ") + reason;
  }
  Say(why, passedOver + reasons);
  return -1;
}

}  // namespace wqmd::platform
