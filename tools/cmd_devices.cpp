/*
 * Prints one row for each MIDI output the library reports, then a line naming the output behind
 * the mapper and the reason for it. RunDevices settles help and usage errors first, so neither
 * reaches the library. It then sets how much system libraries may print and switches off a
 * simulation chosen by WQMD_PLATFORM; both steps have to come before the first WqMDListOutputs
 * call, whose answer they affect. The list arrives as text, one line per output with tab-separated
 * fields, and is cut up here for printing.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "system_messages.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"

namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
#ifdef _WIN32
    "Usage: wqmd devices\n"
#else
    "Usage: wqmd devices [--verbose]\n"
#endif
    "\n"
#ifdef _WIN32
    "Lists the MIDI outputs the system (winmm) sees; the MIDI mapper stands\n"
    "for the one the system's settings choose.\n"
#else
    "Lists the MIDI outputs the system back end sees and says which one the\n"
    "MIDI mapper stands for, and why.  The mapper's output is chosen by\n"
    "WQMD_MIDI_OUT (synth, alsa:CLIENT:PORT, jack, jack:CLIENT:PORT, none),\n"
    "else by ALSA_OUTPUT_PORTS, else the embedded synthesizer when a SoundFont\n"
    "and an audio device are there, else the first ALSA sequencer port that is\n"
    "a synthesizer, else the first JACK MIDI port that is a synthesizer (of the\n"
    "server JACK_DEFAULT_SERVER names).  A build without FluidSynth, ALSA or\n"
    "JACK says so where it explains the choice.\n"
#endif
    "\n"
#ifndef _WIN32
    "  --verbose  show what FluidSynth, ALSA and JACK print themselves\n"
#endif
    "  -h, --help show this help\n";

// Any code without a name here reads "output", and so does 0, which strtoul gives for a field that
// is not a number.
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
#ifdef _WIN32
  ParsedArgs args = ParseArgs(argc, argv, {{"help", 'h', false}});
#else
  ParsedArgs args = ParseArgs(argc, argv, {{"verbose", 0, false}, {"help", 'h', false}});
#endif
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (!args.operands.empty()) return UsageError(cmd, "takes no operands");
  QuietSystemMessages(args.Has("verbose"));

  // What the system sees, also where WQMD_PLATFORM chose the simulation.
  const char* platform = std::getenv("WQMD_PLATFORM");
  if (platform != nullptr && std::strcmp(platform, "sim") == 0) WqSimDeactivate();

  uint32_t needed = 0;
  // The first call passes no buffer and only learns the size; the second fills a string of that
  // size.
  WqMDListOutputs(nullptr, 0, &needed);
  std::string list(needed, '\0');
  WqMDListOutputs(list.data(), needed, nullptr);  // whole lines, should the list have grown since
  // Cuts the string at its first NUL, so that the terminator and any unused tail do not end up in
  // the last line.
  list.resize(std::strlen(list.c_str()));
  std::istringstream lines(list);
  std::string line;
  bool any = false;
  while (std::getline(lines, line)) {
    // ID, name, description, technology, support, "*" for the mapper's.
    std::vector<std::string> fields;
    std::istringstream cut(line);
    for (std::string field; std::getline(cut, field, '\t');) fields.push_back(field);
    // Exactly six fields are needed before fields[3] to fields[5] may be indexed. A skipped line
    // does not set any, so a list of nothing but such lines still ends in "no MIDI outputs".
    if (fields.size() != 6) continue;
    any = true;
    const uint32_t support = static_cast<uint32_t>(std::strtoul(fields[4].c_str(), nullptr, 10));
    // Bit 0 of the support field adds ", volume": a support of 3 shows it (3 & 1 is 1), a support
    // of 2 does not.
    std::printf("%c %2s  %-14s %-40s %s%s\n", fields[5] == "*" ? '*' : ' ', fields[0].c_str(), fields[1].c_str(),
                fields[2].c_str(), TechnologyName(static_cast<uint32_t>(std::strtoul(fields[3].c_str(), nullptr, 10))),
                (support & 1u) != 0 ? ", volume" : "");
  }
  if (!any) std::printf("no MIDI outputs\n");
  char name[64];
  char why[1024];
  if (WqMDGetOutputChoice(name, sizeof name, why, sizeof why) == WQMD_OK) {
    std::printf("mapper: %s (%s)\n", name, why);
  } else {
    std::printf("mapper: no output (%s)\n", why);
  }
  // Finding no outputs, or no choice for the mapper, is an answer and not a failure, so the exit
  // status is still kExitOk.
  return kExitOk;
}

}  // namespace wqmd::cli
