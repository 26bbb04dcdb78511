#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "common.h"
#include "text_forms.h"
#include "kru_file.h"
#include "output_file.h"
#include "progress.h"
#include "render.h"
#include "stop_signal.h"
#include "system_messages.h"
#include "wav_writer.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"


namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
    "Usage: wqmd render FILE [-o OUT.wav] [-f] [-r RATE] [-g GAIN] [--sf2 PATH] [--verbose]\n"
    "\n"
    "Plays a .kru or .mid file through the engine on a virtual clock and\n"
    "records what the embedded synthesizer makes of it in a 16-bit stereo WAV\n"
    "file: far faster than real time, and the same from run to run.  The WAV\n"
    "keeps the silence before the first note and rings out after the last one\n"
    "until the synthesizer is silent (at most 5 seconds).  Progress goes to\n"
    "standard error: a bar on a terminal, else a line a second.  Ctrl-C or\n"
    "SIGTERM stops it and leaves no file behind (exit status 130 or 143).\n"
    "\n"
    "  -o, --output OUT.wav  the WAV file to write (default: FILE with the\n"
    "                        extension .wav, only if no such file exists;\n"
    "                        - for standard output).  Never the input; a\n"
    "                        device or FIFO is written in place, with the\n"
    "                        sizes of a stream of unknown length\n"
    "  -f, --force           let the default name replace an existing file\n"
    "  -r, --rate RATE       sample rate in Hz, 8000 to 96000 (default 44100)\n"
    "  -g, --gain GAIN       the synthesizer's gain, 0 to 10 (default 0.2)\n"
    "  --sf2 PATH            the SoundFont (default: WQMD_SOUNDFONT, else the\n"
    "                        system's General MIDI SoundFont)\n"
    "  --verbose             show the synthesizer's own messages\n"
    "  -h, --help            show this help\n";

bool ParseGain(const std::string& text, double* gain) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || !(value >= 0 && value <= 10)) return false;
  *gain = value;
  return true;
}

}  // namespace

int RunRender(int argc, char** argv) {
  const char* cmd = "render";
  ParsedArgs args = ParseArgs(argc, argv,
                              {{"output", 'o', true}, {"force", 'f', false}, {"rate", 'r', true}, {"gain", 'g', true},
                               {"sf2", 0, true}, {"verbose", 0, false}, {"help", 'h', false}});
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (args.operands.size() != 1) return UsageError(cmd, "expects one FILE");
  const std::string path = args.operands[0];
  QuietSystemMessages(args.Has("verbose"));
  RenderOptions options;
  if (args.Has("rate")) {
    auto rate = ParseNumber(args.Get("rate"), 96000);
    if (!rate || *rate < 8000) return UsageError(cmd, "-r takes a sample rate of 8000 to 96000 Hz");
    options.sampleRate = *rate;
  }
  if (args.Has("gain") && !ParseGain(args.Get("gain"), &options.gain)) {
    return UsageError(cmd, "-g takes a gain of 0 to 10");
  }
  std::string output = args.Get("output");
  if (output.empty()) {
    if (path == "-") return UsageError(cmd, "needs -o OUT.wav for a file read from standard input");
    output = ReplaceExtension(path, ".wav");
    if (output == path) return UsageError(cmd, "the output would replace the input; name it with -o");
    std::string taken;
    if (!DefaultNameFree(output, args.Has("force"), &taken)) return FailText(cmd, taken);
  }

  options.soundFont = args.Get("sf2");
#ifdef WQMD_HAVE_FLUIDSYNTH
  if (options.soundFont.empty()) {
    // The SoundFont the system's synthesizer would play with, also where
    // WQMD_PLATFORM chose the simulation (the render takes it up later).
    const char* platform = std::getenv("WQMD_PLATFORM");
    if (platform != nullptr && std::strcmp(platform, "sim") == 0) WqSimDeactivate();
    char found[4096];
    char why[4096];
    WqMDGetOutputOption("soundfont", found, sizeof found, why, sizeof why);
    options.soundFont = found;
    if (options.soundFont.empty()) return FailText(cmd, why);
  }
#endif

  // From here on a stop signal ends the render cleanly.
  CatchStopSignals();
  const FileId input = IdOfInput(path);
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

  // A stream longer than a WAV file holds is refused before any work.
  uint32_t durationMs = 0;
  status = WqMDGetStreamInfo(stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size()), &durationMs);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": cannot measure the music", status);
  const uint32_t sampleRate = RenderSampleRate(options);
  const uint64_t maxMs = WavWriter::MaxFrames(2) * 1000 / sampleRate;
  if (uint64_t{durationMs} + kRingOutCapMs > maxMs) {
    return FailText(cmd, ShownName(path) + ": the music lasts " + ClockText(durationMs) +
                             ", longer than a WAV file holds at " + std::to_string(sampleRate) + " Hz (" +
                             ClockText(static_cast<uint32_t>(maxMs - kRingOutCapMs)) + ")");
  }
  options.leadInMs = LeadInMs(stream.bytes);

  Progress progress(cmd);
  VirtualPlay play;
  status = PlayOnVirtualClock(stream.bytes, &play, &problem, &progress);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": " + problem, status);
  if (play.stopped) {
    progress.Clear();
    std::fprintf(stderr, "wqmd %s: stopped; nothing written\n", cmd);
    return StoppedExit(StopSignal());
  }

  WavWriter wav;
  if (!wav.Open(output, {input}, sampleRate, 2, &error)) return FailText(cmd, error);
  RenderResult result;
  if (!RenderToWav(play, options, &wav, &result, &error, &progress)) {
    const bool inPlace = wav.InPlace();
    wav.Abandon();
    progress.Clear();
    if (result.stopped) {
      std::fprintf(stderr, "wqmd %s: stopped; %s\n", cmd,
                   inPlace ? ("the part written to " + wav.shown() + " stays").c_str() : "nothing written");
      return StoppedExit(StopSignal());
    }
    return FailText(cmd, error);
  }
  if (!wav.Finish(&error)) return FailText(cmd, error);
  progress.Clear();
  const uint32_t ms = static_cast<uint32_t>(result.frames * 1000 / (result.sampleRate ? result.sampleRate : 1));
  // The account goes to standard error when the audio itself goes to standard output.
  FILE* say = output == "-" ? stderr : stdout;
  std::fprintf(say, "wrote %s: %s of audio (%u ms before the first note, %u ms of ring-out), %u Hz stereo, %zu MIDI "
               "messages, SoundFont %s\n",
               wav.shown().c_str(), ClockText(ms).c_str(), options.leadInMs, result.ringOutMs, result.sampleRate,
               play.messages.size(), options.soundFont.c_str());
  return kExitOk;
}

}  // namespace wqmd::cli
