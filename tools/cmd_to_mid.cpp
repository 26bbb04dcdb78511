// wqmd to-mid: a Kru stream converted into a Standard MIDI File.
#include <cstdio>
#include <vector>

#include "commands.h"
#include "common.h"
#include "kru_file.h"
#include "mid_conversion.h"
#include "output_file.h"
#include "wqmd.h"

namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
    "Usage: wqmd to-mid FILE.kru [-o OUT.mid] [-f]\n"
    "\n"
    "Converts a Kru stream into a Standard MIDI File (format 0, one track).\n"
    "\n"
    "  -o, --output OUT.mid  where to write it (default: FILE with the\n"
    "                        extension .mid, only if no such file exists;\n"
    "                        - for standard output).  Never the input; a\n"
    "                        device or FIFO is written in place, a symlink's\n"
    "                        target is written\n"
    "  -f, --force           let the default name replace an existing file,\n"
    "                        and replace one you may not write (as cp -f)\n"
    "  -h, --help            show this help\n";

}  // namespace

int RunToMid(int argc, char** argv) {
  const char* cmd = "to-mid";
  ParsedArgs args = ParseArgs(argc, argv, {{"output", 'o', true}, {"force", 'f', false}, {"help", 'h', false}});
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (args.operands.size() != 1) return UsageError(cmd, "expects one FILE.kru");
  const std::string path = args.operands[0];
  std::string output = args.Get("output");
  if (output.empty()) {
    output = path == "-" ? "-" : ReplaceExtension(path, ".mid");
    if (output == path) return UsageError(cmd, "the output would replace the input; name it with -o");
    std::string taken;
    if (output != "-" && !DefaultNameFree(output, args.Has("force"), &taken)) return FailText(cmd, taken);
  }

  std::vector<uint8_t> bytes;
  KruLayout layout;
  if (int exit = ReadKruFile(cmd, path, &bytes, &layout); exit != kExitOk) return exit;
  std::vector<uint8_t> mid;
  const uint32_t status = ConvertToMid(bytes.data(), static_cast<uint32_t>(bytes.size()), &mid);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": cannot convert it", status);
  std::string error;
  if (!WriteWholeOutput(output, {IdOfInput(path)}, mid, &error, args.Has("force"))) return FailText(cmd, error);
  if (output != "-") std::printf("wrote %s: %zu bytes\n", output.c_str(), mid.size());
  return kExitOk;
}

}  // namespace wqmd::cli
