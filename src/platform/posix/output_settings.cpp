// The host's output settings over the environment, and its choice of output.
#include "platform/posix/output_settings.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/core/immortal.h"

namespace wqmd::platform::posix {
namespace {

// The two names of one setting: the variable that gives its default and the key the host uses.
struct SettingName {
  const char* environment;  // null: the host's only
  const char* option;
};

// Indexed by the value of OutputSetting, so the rows must keep the order of that enum. A new
// setting needs a row here, and HostSettings::values grows with it.
constexpr SettingName kNames[] = {
    {"WQMD_MIDI_OUT", "output"},
    {"WQMD_SOUNDFONT", "soundfont"},
    {"WQMD_AUDIO_DRIVER", "audio-driver"},
    {nullptr, "messages"},
};

// Read by discovery and by the synthesizer's open, on host threads only.
// Never destroyed: the unload handling may still discover outputs.
struct HostSettings {
  std::mutex lock;
  std::string values[std::size(kNames)];
  OutputChoice choice;
};

HostSettings& Settings() { return Immortal<HostSettings>(); }

}  // namespace

SettingValue ReadOutputSetting(OutputSetting setting) {
  const auto index = static_cast<size_t>(setting);
  SettingValue result;
  {
    HostSettings& settings = Settings();
    std::lock_guard<std::mutex> hold(settings.lock);
    // The mapper's words come from the parsed choice, not from values, so the words and the choice
    // cannot disagree.
    result.value = setting == OutputSetting::kMapperOutput ? settings.choice.words : settings.values[index];
  }
  // A setting without a variable ends here even when empty, which keeps a null name away from
  // getenv. Unset "messages" gives an empty value, fromHost false and the label "the host's
  // messages"; an unset "soundfont" goes on to WQMD_SOUNDFONT.
  if (!result.value.empty() || kNames[index].environment == nullptr) {
    result.fromHost = !result.value.empty();
    result.label = std::string("the host's ") + kNames[index].option;
    return result;
  }
  const char* fromEnvironment = std::getenv(kNames[index].environment);
  result.value = fromEnvironment != nullptr ? fromEnvironment : "";
  result.label = kNames[index].environment;
  return result;
}

void SetOutputSetting(OutputSetting setting, const std::string& value) {
  HostSettings& settings = Settings();
  std::lock_guard<std::mutex> hold(settings.lock);
  settings.values[static_cast<size_t>(setting)] = value;
}

OutputChoice HostOutputChoice() {
  HostSettings& settings = Settings();
  std::lock_guard<std::mutex> hold(settings.lock);
  return settings.choice;
}

void SetHostOutputChoice(const OutputChoice& choice) {
  HostSettings& settings = Settings();
  std::lock_guard<std::mutex> hold(settings.lock);
  settings.choice = choice;
}

// The key "output" is not among the candidates and answers false, because that choice has to be
// parsed first and is stored by SetHostOutputChoice. On false, *setting is left as it was.
bool OutputOptionKey(const char* key, OutputSetting* setting) {
  if (key == nullptr) return false;
  for (OutputSetting candidate : {OutputSetting::kSoundFont, OutputSetting::kAudioDriver, OutputSetting::kMessages}) {
    if (std::strcmp(key, kNames[static_cast<size_t>(candidate)].option) == 0) {
      *setting = candidate;
      return true;
    }
  }
  return false;
}

}  // namespace wqmd::platform::posix
