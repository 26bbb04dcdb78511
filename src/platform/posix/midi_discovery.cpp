// The choice the POSIX back end's drivers are asked for: the host's choice
// or else WQMD_MIDI_OUT when set.  Failing both, the table's automatic rule
// (platform/core/midi_driver.h) takes the first address named by
// ALSA_OUTPUT_PORTS (the variable aplaymidi and pmidi honour) that is
// there, else the synthesizer when an audio device is there too, else the
// first sequencer port that is a synthesizer.
#include "platform/posix/midi_driver.h"
#include "platform/posix/output_settings.h"

namespace wqmd::platform::posix {

OutputChoice ParseChoice(const std::string& words) { return MidiDrivers().Parse(words); }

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

MidiOutputs DiscoverMidiOutputs() { return platform::DiscoverMidiOutputs(MidiDrivers(), ReadMapperChoice()); }

int ChooseMapperOutput(const MidiOutputs& outputs, std::string* why) {
  return platform::ChooseMapperOutput(MidiDrivers(), outputs, ReadMapperChoice(), why);
}

}  // namespace wqmd::platform::posix
