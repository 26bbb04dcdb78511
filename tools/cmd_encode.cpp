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
    "\n"
    "Writes a Standard MIDI File (format 0 or 1) as a Kru stream.  Channel\n"
    "messages are carried; meta events and SysEx cannot be, and are dropped\n"
    "and counted.\n"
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
    "  -h, --help            show this help\n";

}  // namespace

int RunEncode(int argc, char** argv) {
  const char* cmd = "encode";
  ParsedArgs args = ParseArgs(argc, argv, {{"output", 'o', true}, {"force", 'f', false}, {"plain", 0, false}, {"codec", 0, true},
                                               {"help", 'h', false}});
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (args.operands.size() != 1) return UsageError(cmd, "expects one FILE.mid");
  const std::string codec = args.Has("codec") ? args.Get("codec") : "music";
  if (codec != "music" && codec != "zstd") return UsageError(cmd, "--codec takes music or zstd");
  if (args.Has("plain") && args.Has("codec")) return UsageError(cmd, "--plain leaves nothing for --codec to compress");
  const uint32_t flags = args.Has("plain") ? WQMD_WRITE_PLAIN : codec == "zstd" ? WQMD_WRITE_ZSTD : 0;
  const std::string path = args.operands[0];
  std::string output = args.Get("output");
  if (output.empty()) {
    output = path == "-" ? "-" : ReplaceExtension(path, ".kru");
    if (output == path) return UsageError(cmd, "the output would replace the input; name it with -o");
    std::string taken;
    if (output != "-" && !DefaultNameFree(output, args.Has("force"), &taken)) return FailText(cmd, taken);
  }

  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadInput(path, &bytes, &error)) return FailText(cmd, error);
  MidiEncoding encoding;
  const uint32_t status = EncodeMidi(bytes, flags, &encoding);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": " + encoding.problem, status);
  if (!WriteWholeOutput(output, {IdOfInput(path)}, encoding.kru, &error, args.Has("force"))) {
    return FailText(cmd, error);
  }

  // The account goes to standard error when the stream itself goes to standard output.
  FILE* say = output == "-" ? stderr : stdout;
  std::fprintf(say, "wrote %s: %zu bytes, %u events, %s\n", ShownOutputName(output).c_str(), encoding.kru.size(),
               encoding.events, args.Has("plain") ? "plain" : codec == "zstd" ? "compressed (zstd)" : "compressed");
  if (encoding.dropped == 0) {
    std::fprintf(say, "dropped no events\n");
  } else {
    std::fprintf(say, "dropped %u events: %s\n", encoding.dropped, encoding.dropNote.c_str());
  }
  return kExitOk;
}

}  // namespace wqmd::cli
