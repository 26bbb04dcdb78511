#include <cstdio>

#include "commands.h"
#include "common.h"
#include "platform/posix/midi_driver.h"

namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
    "Usage: wqmd devices\n"
    "\n"
    "Lists the MIDI outputs the system back end sees and says which one the\n"
    "MIDI mapper stands for, and why.  The mapper's output is chosen by\n"
    "WQMD_MIDI_OUT (synth, alsa:CLIENT:PORT, none), else by ALSA_OUTPUT_PORTS,\n"
    "else the embedded synthesizer when a SoundFont and an audio device are\n"
    "there, else the first ALSA sequencer port that is a synthesizer.  A build\n"
    "without FluidSynth or ALSA says which of these outputs it lacks.\n"
    "\n"
    "  -h, --help show this help\n";

const char* TechnologyName(uint32_t technology) {
  switch (technology) {
    case 1: return "MIDI port";
    case 2: return "synthesizer";
    case 7: return "software synthesizer";
    default: return "output";
  }
}

}  // namespace

int RunDevices(int argc, char** argv) {
  const char* cmd = "devices";
  ParsedArgs args = ParseArgs(argc, argv, {{"help", 'h', false}});
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (!args.operands.empty()) return UsageError(cmd, "takes no operands");

  using namespace wqmd::platform::posix;
  auto drivers = DiscoverMidiDrivers();
  std::string why;
  const int mapper = ChooseMapperDriver(drivers, &why);
  if (drivers.empty()) std::printf("no MIDI outputs\n");
  for (size_t i = 0; i < drivers.size(); ++i) {
    const platform::MidiOutCaps caps = drivers[i]->Caps();
    std::printf("%c %2zu  %-14s %-40s %s%s\n", static_cast<int>(i) == mapper ? '*' : ' ', i,
                drivers[i]->Name().c_str(), caps.name, TechnologyName(caps.technology),
                (caps.support & platform::kMidiCapsVolume) ? ", volume" : "");
  }
  const std::string notBuilt = OutputsNotBuilt();
  if (!notBuilt.empty()) std::printf("not in this build: %s\n", notBuilt.c_str());
  if (mapper >= 0) {
    std::printf("mapper: %s (%s)\n", drivers[static_cast<size_t>(mapper)]->Name().c_str(), why.c_str());
  } else {
    std::printf("mapper: no output (%s)\n", why.c_str());
  }
  return kExitOk;
}

}  // namespace wqmd::cli
