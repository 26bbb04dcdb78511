#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "common.h"
#include "kru_file.h"
#include "render.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"


namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
    "Usage: wqmd render FILE -o OUT.wav [--sf2 PATH]\n"
    "\n"
    "Plays a .kru or .mid file through the engine on a virtual clock and\n"
    "records what the embedded synthesizer makes of it in a 16-bit stereo WAV\n"
    "file: far faster than real time, and the same from run to run.\n"
    "\n"
    "  -o, --output OUT.wav  the WAV file to write\n"
    "  --sf2 PATH            the SoundFont (default: WQMD_SOUNDFONT, else the\n"
    "                        system's General MIDI SoundFont)\n"
    "  -h, --help            show this help\n";

}  // namespace

int RunRender(int argc, char** argv) {
  const char* cmd = "render";
  ParsedArgs args = ParseArgs(argc, argv, {{"output", 'o', true}, {"sf2", 0, true}, {"help", 'h', false}});
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (args.operands.size() != 1) return UsageError(cmd, "expects one FILE");
  const std::string output = args.Get("output");
  if (output.empty()) return UsageError(cmd, "needs -o OUT.wav");
  if (output == "-") return UsageError(cmd, "writes a WAV file, not standard output");
  const std::string path = args.operands[0];
  if (output == path) return UsageError(cmd, "the output would replace the input");

  std::string soundFont = args.Get("sf2");
#ifdef WQMD_HAVE_FLUIDSYNTH
  if (soundFont.empty()) {
    // The SoundFont the system's synthesizer would play with, also where
    // WQMD_PLATFORM chose the simulation (the render takes it up later).
    const char* platform = std::getenv("WQMD_PLATFORM");
    if (platform != nullptr && std::strcmp(platform, "sim") == 0) WqSimDeactivate();
    char path[4096];
    char why[4096];
    WqMDGetOutputOption("soundfont", path, sizeof path, why, sizeof why);
    soundFont = path;
    if (soundFont.empty()) return FailText(cmd, why);
  }
#endif

  LoadedStream stream;
  std::string error;
  uint32_t status = WQMD_OK;
  if (!LoadStream(path, &stream, &error, &status)) return FailText(cmd, error);
  KruLayout layout;
  std::string problem;
  status = ScanKru(stream.bytes, &layout, &problem);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": " + problem, status);
  if (layout.trailingBytes != 0) {
    return Fail(cmd, ShownName(path) + ": the stream is cut short, its last " + std::to_string(layout.trailingBytes) +
                         " bytes are an incomplete record",
                WQMD_ERR_CORRUPT);
  }

  VirtualPlay play;
  status = PlayOnVirtualClock(stream.bytes, &play, &problem);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": " + problem, status);
  RenderResult result;
  if (!RenderToWav(play, soundFont, output, &result, &error)) return FailText(cmd, error);
  const uint32_t ms = static_cast<uint32_t>(result.frames * 1000 / (result.sampleRate ? result.sampleRate : 1));
  std::printf("wrote %s: %s of audio, %u Hz stereo, %zu MIDI messages, SoundFont %s\n", output.c_str(),
              ClockText(ms).c_str(), result.sampleRate, play.messages.size(), soundFont.c_str());
  return kExitOk;
}

}  // namespace wqmd::cli
