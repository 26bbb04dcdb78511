// What the host set for the POSIX back end's outputs, over the environment:
// the mapper's output (WQMD_MIDI_OUT), the SoundFont (WQMD_SOUNDFONT), the
// synthesizer's audio driver (WQMD_AUDIO_DRIVER) and whether the loaded
// libraries print their own messages.  A value the host set wins; where it
// set none, the environment variable is the default.
#pragma once

#include <string>

#include "platform/core/output_choice.h"

namespace wqmd::platform::posix {

enum class OutputSetting { kMapperOutput, kSoundFont, kAudioDriver, kMessages };

struct SettingValue {
  std::string value;  // "" when neither the host nor the environment gives one
  std::string label;  // where it came from, for sentences: "WQMD_SOUNDFONT" or "the host's soundfont"
  bool fromHost = false;
};

// For kMapperOutput, the words of the host's choice or of WQMD_MIDI_OUT.
SettingValue ReadOutputSetting(OutputSetting setting);

// An empty value forgets the host's, so that the environment holds again.
void SetOutputSetting(OutputSetting setting, const std::string& value);

// The host's choice of output, parsed when it was made (words "" for none).
OutputChoice HostOutputChoice();
void SetHostOutputChoice(const OutputChoice& choice);

// The setting an option key names ("soundfont", "audio-driver",
// "messages"); false for another key.
bool OutputOptionKey(const char* key, OutputSetting* setting);

}  // namespace wqmd::platform::posix
