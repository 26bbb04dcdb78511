#include <cstdio>
#include <vector>

#include "commands.h"
#include "common.h"
#include "convert/kru_to_mid.h"
#include "engine/engine.h"
#include "kru_file.h"
#include "wqmd.h"

namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
    "Usage: wqmd to-mid FILE.kru [-o OUT.mid]\n"
    "\n"
    "Converts a Kru stream into a Standard MIDI File (format 0, one track).\n"
    "\n"
    "  -o, --output OUT.mid  where to write it (default: FILE with the\n"
    "                        extension .mid; - for standard output)\n"
    "  -h, --help            show this help\n";

}  // namespace

int RunToMid(int argc, char** argv) {
  const char* cmd = "to-mid";
  ParsedArgs args = ParseArgs(argc, argv, {{"output", 'o', true}, {"help", 'h', false}});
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
  }

  std::vector<uint8_t> bytes;
  KruLayout layout;
  if (int exit = ReadKruFile(cmd, path, &bytes, &layout); exit != kExitOk) return exit;
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  uint32_t capacity = 0;
  uint32_t status = WqMDEstimateMidSize(size, &capacity);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path), status);

  // Compressed music can expand far beyond the estimate: grow and convert
  // again, but only when the conversion was refused for want of room.
  std::vector<uint8_t> mid;
  uint32_t written = 0;
  for (;;) {
    mid.assign(capacity, 0);
    written = 0;
    status = KruToMid(wqmd::engine, bytes.data(), size, mid.data(), capacity, &written);
    if (status != WQMD_ERR_OUTPUT_FULL) break;
    if (capacity == 0xFFFFFFFFu) break;
    capacity = capacity > 0x7FFFFFFFu ? 0xFFFFFFFFu : capacity * 2;
  }
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": cannot convert it", status);
  mid.resize(written);
  std::string error;
  if (!WriteOutput(output, mid, &error)) return FailText(cmd, error);
  if (output != "-") std::printf("wrote %s: %u bytes\n", output.c_str(), written);
  return kExitOk;
}

}  // namespace wqmd::cli
