// wqmd render: a .kru or .mid file synthesized into an audio file by the
// library's offline render.
#include <cmath>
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
#include "render_output.h"
#include "stop_signal.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::cli {
namespace {

// The limits printed here are plain text, repeated as numbers in the code below: the gain range in
// ParseGain and the rate range in RunRender. A changed limit has to be edited in both places and
// in the matching usage error.
constexpr char kHelp[] =
    "Usage: wqmd render FILE [-o OUT] [-T TYPE] [--bits BITS] [-f] [-r RATE]\n"
    "                   [-g GAIN] [--sf2 PATH] [--verbose]\n"
    "\n"
    "Synthesizes a .kru or .mid file with the embedded synthesizer into a stereo\n"
    "audio file: far faster than real time, and the same from run to run.  Every\n"
    "note sounds at its own time in the music, to within the synthesizer's block\n"
    "of 64 samples.  The file keeps the silence before the first note and rings\n"
    "out after the last one until the synthesizer is silent (at most 5 seconds).\n"
    "Progress goes to standard error: a bar on a terminal, else a line a second.\n"
    "Ctrl-C or SIGTERM stops it and leaves no file behind (exit status 130 or\n"
    "143).  FILE may be - for standard input, with -o naming the output.\n"
    "\n"
    "  -o, --output OUT      the file to write (default: FILE with the extension\n"
    "                        of the type, only if no such file exists; - for\n"
    "                        standard output).  Never the input; a device or\n"
    "                        FIFO is written in place, with the sizes of a\n"
    "                        stream of unknown length\n"
    "  -T, --type TYPE       wav, flac or ogg (Ogg Vorbis); by default OUT's\n"
    "                        extension says: .flac FLAC, .ogg or .oga Ogg\n"
    "                        Vorbis, anything else (and standard output) WAV\n"
    "  --bits BITS           16, 24 or float samples (default 16; FLAC takes 16\n"
    "                        or 24, Ogg Vorbis none)\n"
    "  -f, --force           let the default name replace an existing file,\n"
    "                        and replace one you may not write (as cp -f)\n"
    "  -r, --rate RATE       sample rate in Hz, 8000 to 96000 (default 44100)\n"
    "  -g, --gain GAIN       the synthesizer's gain, 0 to 10 (default 0.2); a\n"
    "                        gain that drives samples past full scale is warned\n"
    "                        of\n"
    "  --sf2 PATH            the SoundFont (default: WQMD_SOUNDFONT, else the\n"
    "                        system's General MIDI SoundFont); the file it\n"
    "                        resolves to is named when done\n"
    "  --verbose             show the synthesizer's own messages\n"
    "  -h, --help            show this help\n";

// Accepts the text only if strtod consumes it to the terminator, so "0.5" passes and "0.5x" is
// refused. The caller's gain is written only on success, which leaves the default in RenderOptions
// intact after a failure.
bool ParseGain(const std::string& text, double* gain) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The range test is negated as a whole so that "nan" is refused: both comparisons are false for
  // it, while a test for value < 0 or value > 10 would let it through.
  if (end == nullptr || *end != '\0' || !(value >= 0 && value <= 10)) return false;
  *gain = value;
  return true;
}

}  // namespace

// Works in stages, each returning its own exit code: options are checked and the output name
// settled, the stream is loaded and scanned, its length is held against what the format can store,
// and only then does RenderToFile synthesize. Mistakes on the command line and unusable input are
// thus reported before any rendering.
int RunRender(int argc, char** argv) {
  const char* cmd = "render";
  ParsedArgs args = ParseArgs(argc, argv,
                              {{"output", 'o', true}, {"type", 'T', true}, {"bits", 0, true}, {"force", 'f', false},
                               {"rate", 'r', true}, {"gain", 'g', true}, {"sf2", 0, true}, {"verbose", 0, false},
                               {"help", 'h', false}});
  // Help is tested ahead of the parse error and the operand count, so "render -h" without a FILE
  // prints the help instead of a usage error.
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (args.operands.size() != 1) return UsageError(cmd, "expects one FILE");
  const std::string path = args.operands[0];
  RenderOptions options;
  options.verbose = args.Has("verbose");
  options.force = args.Has("force");
  if (args.Has("rate")) {
    auto rate = ParseNumber(args.Get("rate"), 96000);
    // The floor is checked here, which also refuses 0, the value that further down stands for no
    // rate chosen.
    if (!rate || *rate < 8000) return UsageError(cmd, "-r takes a sample rate of 8000 to 96000 Hz");
    options.sampleRate = *rate;
  }
  if (args.Has("gain") && !ParseGain(args.Get("gain"), &options.gain)) {
    return UsageError(cmd, "-g takes a gain of 0 to 10");
  }
  if (args.Has("bits") && !ParseSampleBits(args.Get("bits"), &options.format.bits)) {
    return UsageError(cmd, "--bits takes 16, 24 or float");
  }
  // Remembered because an explicit type outranks the extension: "-T flac -o a.wav" stays FLAC,
  // while "-o a.flac" alone selects FLAC by name.
  const bool typed = args.Has("type");
  if (typed && !ParseAudioType(args.Get("type"), &options.format.type)) {
    return UsageError(cmd, "-T takes wav, flac or ogg");
  }
  std::string output = args.Get("output");
  if (!output.empty() && !typed) options.format.type = TypeOfName(output);
  // Has to follow both ways of setting the type, since the sample sizes allowed depend on it. The
  // flag tells whether the bits were asked for or are just the default.
  const std::string problem = FormatProblem(options.format, args.Has("bits"));
  if (!problem.empty()) return UsageError(cmd, problem);
  if (output.empty()) {
    const char* extension = ExtensionOf(options.format.type);
    if (path == "-") return UsageError(cmd, std::string("needs -o OUT") + extension + " for a file read from standard input");
    output = ReplaceExtension(path, extension);
    // Compared before the check for an existing file, so that -f cannot turn a default name equal
    // to the input into permission to replace it.
    if (output == path) return UsageError(cmd, "the output would replace the input; name it with -o");
    std::string taken;
    // Only a derived name goes through this check; a name given with -o skips it.
    if (!DefaultNameFree(output, args.Has("force"), &taken)) return FailText(cmd, taken);
  }
  options.soundFont = args.Get("sf2");

  // From here on a stop signal ends the render cleanly.
  CatchStopSignals();
  const FileId input = IdOfInput(path);
  LoadedStream stream;
  std::string error;
  uint32_t status = WQMD_OK;
  if (!LoadStream(path, &stream, &error, &status)) return FailText(cmd, error);
  if (!stream.timingWarning.empty()) {
    std::fprintf(stderr, "wqmd %s: %s: warning: %s\n", cmd, ShownName(path).c_str(), stream.timingWarning.c_str());
  }
  KruLayout layout;
  std::string scanned;
  // Whatever LoadStream delivers is scanned, so a .mid input passes the same check as a .kru one.
  status = ScanKru(stream.bytes, &layout, &scanned);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": " + scanned, status);
  // The scan can succeed and still leave bytes over at the end; such a stream is refused as
  // corrupt, not rendered up to the break.
  if (layout.trailingBytes != 0) {
    return Fail(cmd, ShownName(path) + ": the stream is cut short, its last " + std::to_string(layout.trailingBytes) +
                         " bytes are an incomplete record",
                WQMD_ERR_CORRUPT);
  }

  // A stream longer than the file holds is refused before any work.
  uint32_t durationMs = 0;
  status = WqMDGetStreamInfo(stream.bytes.data(), static_cast<uint32_t>(stream.bytes.size()), &durationMs);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": cannot measure the music", status);
  const uint32_t sampleRate = options.sampleRate != 0 ? options.sampleRate : kDefaultSampleRate;
  // The 2 is the stereo channel count. UINT64_MAX means the format sets no limit, and it must be
  // kept out of the multiplication below, which would overflow.
  const uint64_t maxFrames = MaxFrames(options.format, 2);
  if (maxFrames != UINT64_MAX) {
    // Frames become milliseconds at the chosen rate: 441000 frames at 44100 Hz give 10000 ms.
    const uint64_t maxMs = maxFrames * 1000 / sampleRate;
    // The whole ring-out allowance is reserved, as its real length is unknown until the
    // synthesizer falls silent. Widening first keeps a duration near the 32-bit maximum from
    // wrapping to a small sum.
    if (uint64_t{durationMs} + kRingOutCapMs > maxMs) {
      return FailText(cmd, ShownName(path) + ": the music lasts " + ClockText(durationMs) +
                               ", longer than a WAV file holds at " + std::to_string(sampleRate) + " Hz (" +
                               ClockText(static_cast<uint32_t>(maxMs - kRingOutCapMs)) + ")");
    }
  }

  Progress progress(cmd);
  RenderResult result;
  if (!RenderToFile(stream.bytes, options, output, {input}, durationMs, &result, &error, &progress)) {
    // The progress display is cleared before any message, since both go to standard error.
    progress.Clear();
    // A stop also comes back as a failed render, so it is sorted out first, before the status is
    // read as an error.
    if (result.stopped) {
      std::fprintf(stderr, "wqmd %s: stopped; %s\n", cmd,
                   result.inPlace ? ("the part written to " + result.shown + " stays").c_str() : "nothing written");
      return StoppedExit(StopSignal());
    }
    // A stream the decoder refuses is named with the status; a synthesizer
    // that cannot start says why in words.
    if (result.status != WQMD_OK && result.status != WQMD_ERR_NO_OUTPUT) {
      return Fail(cmd, ShownName(path) + ": " + error, result.status);
    }
    return FailText(cmd, error);
  }
  progress.Clear();
  if (result.clipped != 0) {
    // The peak is relative to full scale at 1.0, so 2.0 prints as +6.0 dB. Only integer WAV and
    // FLAC samples are reported as clipped; float and Ogg Vorbis get the warning without that
    // ending.
    std::fprintf(stderr,
                 "wqmd %s: warning: %llu samples went past full scale (peak %+.1f dB)%s; a lower -g avoids it\n", cmd,
                 static_cast<unsigned long long>(result.clipped), 20 * std::log10(result.peak),
                 options.format.type != AudioType::kOgg && options.format.bits != SampleBits::kFloat
                     ? " and were clipped"
                     : "");
  }
  // Uses the rate the render reports: 88200 frames at 44100 Hz make 2000 ms. A rate of 0 is
  // replaced by 1 to avoid dividing by zero.
  const uint32_t ms = static_cast<uint32_t>(result.frames * 1000 / (result.sampleRate ? result.sampleRate : 1));
  // The account goes to standard error when the audio itself goes to standard output.
  FILE* say = output == "-" ? stderr : stdout;
  // The SoundFont comes from the result, not from the options, where it is empty if --sf2 was not
  // given.
  std::fprintf(say, "wrote %s: %s of audio (%u ms before the first note, %u ms of ring-out), %u Hz stereo %s, %u MIDI "
               "messages, SoundFont %s\n",
               result.shown.c_str(), ClockText(ms).c_str(), result.leadInMs, result.ringOutMs, result.sampleRate,
               FormatText(options.format).c_str(), result.messages, result.soundFont.c_str());
  return kExitOk;
}

}  // namespace wqmd::cli
