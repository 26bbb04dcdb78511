// wqmd: the command-line host of libwqmd.  Hear a Kru stream, convert a
// file, look inside a stream.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "common.h"

namespace {

// Windows builds have no render (the library has no synthesizer there) and play on winmm's
// MIDI mapper only.
constexpr char kHelp[] =
    "Usage: wqmd COMMAND [ARGUMENTS]\n"
    "       wqmd --version | -V\n"
    "\n"
    "Plays, converts and examines Kru MIDI streams.\n"
    "\n"
    "Commands:\n"
    "  info FILE.kru... [--json]          playing time, size, records, version\n"
    "  encode FILE.mid [-o OUT.kru] [-f] [--plain]\n"
    "                                     write a Standard MIDI File as a Kru stream\n"
    "  to-mid FILE.kru [-o OUT.mid] [-f]  convert a Kru stream to a Standard MIDI File\n"
    "  decode FILE.kru [--from MS] [--json]\n"
    "                                     list the stream's timed MIDI events\n"
#ifdef _WIN32
    "  play FILE... [--from MS] [--repeat N] [--backlog MS] [--rate BYTES_PER_S]\n"
    "                                     play .kru or .mid files (or - for standard input)\n"
    "                                     on the MIDI mapper's output\n"
    "  play -l                            list the outputs\n"
    "  devices                            list the MIDI outputs and the mapper's choice\n"
#else
    "  play FILE... [-p PORTS] [-a DRIVER] [--from MS] [--repeat N] [--backlog MS]\n"
    "               [--rate BYTES_PER_S] [--verbose]\n"
    "                                     play .kru or .mid files (or - for standard input)\n"
    "  play -l                            list the outputs\n"
    "  render FILE [-o OUT] [-T TYPE] [--bits BITS] [-f] [-r RATE] [-g GAIN]\n"
    "              [--sf2 PATH] [--verbose]\n"
    "                                     render a .kru or .mid file to a WAV, FLAC or Ogg file\n"
    "  devices [--verbose]                list the MIDI outputs and the mapper's choice\n"
#endif
    "\n"
    "'wqmd COMMAND --help' describes a command.  FILE may be - for standard\n"
    "input.  No command writes over its input; a default output name that\n"
    "exists is refused unless -f.  Exit\n"
    "status: 0 success, 1 failure (the message names the library status), 2\n"
#ifdef _WIN32
    "bad usage, 130 stopped by Ctrl-C.\n";
#else
    "bad usage, 130, 143 or 129 stopped by Ctrl-C, SIGTERM or SIGHUP.\n";
#endif

struct Command {
  const char* name;
  int (*run)(int, char**);
};

constexpr Command kCommands[] = {
    {"info", wqmd::cli::RunInfo},     {"encode", wqmd::cli::RunEncode}, {"to-mid", wqmd::cli::RunToMid},
    {"decode", wqmd::cli::RunDecode}, {"play", wqmd::cli::RunPlay},
#ifndef _WIN32
    // The render makes sound with the library's synthesizer, which Windows builds lack.
    {"render", wqmd::cli::RunRender},
#endif
    {"devices", wqmd::cli::RunDevices},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    return wqmd::cli::kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    std::fputs(kHelp, stdout);
    return wqmd::cli::CloseStandardOutput("", false);
  }
  if (name == "-V" || name == "--version") {
    std::printf("wqmd %s\n", WQMD_HOST_VERSION);
    return wqmd::cli::CloseStandardOutput("", false);
  }
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    // What the command printed last is written only now: a failed write is
    // a failure, told once (a command that failed has said why).
    const int exit = command.run(argc - 2, argv + 2);
    const int closed = wqmd::cli::CloseStandardOutput(command.name, exit != wqmd::cli::kExitOk);
    return exit != wqmd::cli::kExitOk ? exit : closed;
  }
  std::fprintf(stderr, "wqmd: unknown command '%s'\nTry 'wqmd --help'.\n", name.c_str());
  return wqmd::cli::kExitUsage;
}
