// wqmd encode: a Standard MIDI File written as a Kru stream, refused where
// the stream cannot keep its timing within 1 ms (--inexact writes it).
#include <cstdio>

#include "commands.h"
#include "common.h"
#include "kru_file.h"
#include "output_file.h"
#include "midi_encode.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
    "Usage: wqmd encode FILE.mid [-o OUT.kru] [-f] [--plain | --codec CODEC]\n"
    "                   [--verbose] [--inexact]\n"
    "\n"
    "Writes a Standard MIDI File (format 0 or 1) as a Kru stream.  Channel\n"
    "messages are carried; meta events and SysEx cannot be, and are dropped\n"
    "and counted: dropped SysEx always, dropped meta events (names, markers,\n"
    "tempo, which is carried as timing) with --verbose.  Every event plays\n"
    "within 1 ms of its time in the file, and converts back within 1 ms; a\n"
    "file whose tempos or division a stream cannot keep so is refused, naming\n"
    "the worst error and where it lies.\n"
    "\n"
    "FILE may be - for standard input; the stream then goes to standard\n"
    "output unless -o names a file.\n"
    "\n"
    "  -o, --output OUT.kru  where to write it (default: FILE with the\n"
    "                        extension .kru, only if no such file exists;\n"
    "                        - for standard output).  Never the input; a\n"
    "                        device or FIFO is written in place, a symlink's\n"
    "                        target is written\n"
    "  -f, --force           let the default name replace an existing file,\n"
    "                        and replace one you may not write (as cp -f)\n"
    "  --plain               leave the music blocks uncompressed\n"
    "  --codec CODEC         how the blocks are compressed: music (the\n"
    "                        default: each block in the codec's music method\n"
    "                        where that is smaller, else as a zstd frame) or\n"
    "                        zstd (zstd frames only, as streams were written\n"
    "                        before the music method)\n"
    "  --verbose             count the dropped meta events too\n"
    "  --inexact             write a file whose timing a stream cannot keep\n"
    "                        all the same, with a warning\n"
    "  -h, --help            show this help\n";

}  // namespace

// Works in a fixed order: arguments, input, output name, conversion in memory, write, account. The
// output is written only after EncodeMidi has succeeded, so a file that is refused does not
// replace an existing stream.
int RunEncode(int argc, char** argv) {
  const char* cmd = "encode";
  ParsedArgs args = ParseArgs(argc, argv,
                              {{"output", 'o', true},
                               {"force", 'f', false},
                               {"plain", 0, false},
                               {"codec", 0, true},
                               {"verbose", 0, false},
                               {"inexact", 0, false},
                               {"help", 'h', false}});
  // Help is looked at before the parse error, so it wins when both are present.
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (args.operands.size() != 1) return UsageError(cmd, "expects one FILE.mid");
  // The default is filled in here, so later code can compare codec without asking whether the
  // option was given.
  const std::string codec = args.Has("codec") ? args.Get("codec") : "music";
  if (codec != "music" && codec != "zstd") return UsageError(cmd, "--codec takes music or zstd");
  // Tests whether --codec was given, not its value: --plain --codec music is refused too, although
  // music is the default.
  if (args.Has("plain") && args.Has("codec")) return UsageError(cmd, "--plain leaves nothing for --codec to compress");
  const std::string path = args.operands[0];

  // The input first: what cannot be read, or is no Standard MIDI File, is
  // said so before anything about the output.
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadInput(path, &bytes, &error)) return FailText(cmd, error);
  if (!LooksLikeMidi(bytes)) {
    // The size is tested first, so an empty or one-byte input never has its bytes indexed. The two
    // letters only select a more helpful message; the status is the same either way.
    const bool kru = bytes.size() >= 2 && bytes[0] == 'W' && bytes[1] == 'Q';
    return FailNamed(cmd,
                     ShownName(path) + (kru ? ": it is a Kru stream, not a Standard MIDI File ('wqmd to-mid' "
                                              "converts it to one)"
                                            : ": it is not a Standard MIDI File (it does not begin with \"MThd\")"),
                     WQMD_ERR_BAD_PARAM);
  }
  // An empty name means that no output was chosen, and the default is worked out below. A name
  // given with -o skips those checks, and WriteWholeOutput deals with it.
  std::string output = args.Get("output");
  if (output.empty()) {
    // Standard input leads to standard output; otherwise song.mid gives song.kru beside it.
    output = path == "-" ? "-" : ReplaceExtension(path, ".kru");
    // Reached when a MIDI file already bears the extension .kru, since replacing it then changes
    // nothing. This comes before --force is considered, so -f does not lift it.
    if (path != "-" && output == path) return UsageError(cmd, "the output would replace the input; name it with -o");
    std::string taken;
    // Asked before the conversion, so a name already taken is reported without encoding first.
    // With --force the helper is told so and decides.
    if (output != "-" && !DefaultNameFree(output, args.Has("force"), &taken)) return FailText(cmd, taken);
  }

  MidiEncoding encoding;
  // The second argument asks for compression, the fourth accepts timing that cannot be kept, and
  // the last limits compression to zstd frames. With --plain the codec is still "music", so the
  // last one is false.
  const uint32_t status = EncodeMidi(bytes, !args.Has("plain"), &encoding, args.Has("inexact"), codec == "zstd");
  // Kept apart from the other failures because the user can get past this one: the message adds
  // the option that does it.
  if (status == WQMD_ERR_INEXACT) {
    return FailNamed(cmd, ShownName(path) + ": " + encoding.problem + " (--inexact writes it all the same)", status);
  }
  if (status != WQMD_OK) return FailNamed(cmd, ShownName(path) + ": " + encoding.problem, status);
  // The input's identity goes along because the help promises that the output is never the input,
  // and the comparison of names above covers only the default name.
  if (!WriteWholeOutput(output, {IdOfInput(path)}, encoding.kru, &error, args.Has("force"))) {
    return FailText(cmd, error);
  }

  // The stream has been written by now, so this is a warning on standard error and leaves the exit
  // status at kExitOk.
  if (encoding.inexact) {
    std::fprintf(stderr, "wqmd %s: warning: %s: the stream does not keep the file's timing within 1 ms: %s\n",
                 cmd, ShownName(path).c_str(), encoding.timingNote.c_str());
  }
  // The account goes to standard error when the stream itself goes to standard output.
  FILE* say = output == "-" ? stderr : stdout;
  // Plain has to be tested before the codec, which holds "music" even when nothing was compressed.
  std::fprintf(say, "wrote %s: %zu bytes, %u events, %s\n", ShownOutputName(output).c_str(), encoding.kru.size(),
               encoding.events, args.Has("plain") ? "plain" : codec == "zstd" ? "compressed (zstd)" : "compressed");
  // The account is an empty string when there is nothing to tell, and then no blank line is
  // printed.
  if (const std::string dropped = DropAccount(encoding, args.Has("verbose")); !dropped.empty()) {
    std::fprintf(say, "%s\n", dropped.c_str());
  }
  return kExitOk;
}

}  // namespace wqmd::cli
