// wqmd to-mid: a Kru stream converted into a Standard MIDI File; a damaged
// stream is refused, or converted as far as it can be read with --salvage.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "kru_file.h"
#include "mid_conversion.h"
#include "output_file.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
    "Usage: wqmd to-mid FILE.kru [-o OUT.mid] [-f] [--salvage]\n"
    "\n"
    "Converts a Kru stream into a Standard MIDI File (format 0, one track).\n"
    "A damaged stream (an event that does not parse, a music block the decoder\n"
    "refuses, a stream cut short) is refused with the byte offset of the first\n"
    "damaged record, and nothing is written.\n"
    "\n"
    "  -o, --output OUT.mid  where to write it (default: FILE with the\n"
    "                        extension .mid, only if no such file exists;\n"
    "                        - for standard output).  Never the input; a\n"
    "                        device or FIFO is written in place, a symlink's\n"
    "                        target is written\n"
    "  -f, --force           let the default name replace an existing file,\n"
    "                        and replace one you may not write (as cp -f)\n"
    "  --salvage             convert what can be read of a damaged stream, with\n"
    "                        a warning saying what was lost\n"
    "  -h, --help            show this help\n"
    "\n"
    "FILE may be - for standard input; the file then goes to standard output\n"
    "unless -o names one.\n";

}  // namespace

// Works in a fixed order: arguments, input, output name, conversion, and the write last. The whole
// MIDI file is built in memory before the output is touched, so a refused conversion leaves an
// existing file as it was.
int RunToMid(int argc, char** argv) {
  const char* cmd = "to-mid";
  ParsedArgs args = ParseArgs(
      argc, argv, {{"output", 'o', true}, {"force", 'f', false}, {"salvage", 0, false}, {"help", 'h', false}});
  // Help comes before the error check. ParseArgs reads on after a mistake, so "--bogus --help"
  // still prints the help and succeeds.
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (args.operands.size() != 1) return UsageError(cmd, "expects one FILE.kru");
  const std::string path = args.operands[0];
  // The input first: what cannot be read, or is no Kru stream, is said so
  // before anything about the output.  A stream cut short is damage like
  // any other: the conversion says where.
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadInput(path, &bytes, &error)) return FailText(cmd, error);
  KruLayout layout;
  std::string problem;
  // Unlike ReadKruFile, this does not refuse a stream for layout.trailingBytes: with --salvage a
  // cut stream must still reach ConvertToMid.
  uint32_t status = ScanKru(bytes.data(), bytes.size(), &layout, &problem);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": " + problem, status);
  std::string output = args.Get("output");
  // An empty value, as in "--output=", counts as no -o at all and gets the default name.
  if (output.empty()) {
    output = path == "-" ? "-" : ReplaceExtension(path, ".mid");
    // An input already called tune.mid yields tune.mid again. Caught here, it is a usage error
    // that tells the user to name the output.
    if (path != "-" && output == path) return UsageError(cmd, "the output would replace the input; name it with -o");
    std::string taken;
    // Only the derived name is checked for an existing file; a name given with -o skips this test.
    if (output != "-" && !DefaultNameFree(output, args.Has("force"), &taken)) return FailText(cmd, taken);
  }
  std::vector<uint8_t> mid;
  WqMDConvertReport report{};
  status = ConvertToMid(bytes.data(), static_cast<uint32_t>(bytes.size()), &mid,
                        args.Has("salvage") ? WQMD_CONVERT_SALVAGE : 0, &report);
  const bool damaged = report.firstDamageOffset != WQMD_NO_DAMAGE;
  // The report is read even when the conversion failed, since it tells damage, which --salvage may
  // get past, from other failures, which get the plain message below.
  if (status != WQMD_OK && damaged) {
    return Fail(cmd,
                ShownName(path) + ": " + DamageText(report) + "; nothing written (--salvage writes what can be read)",
                status);
  }
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": cannot convert it", status);
  // The input goes along as device and inode, so an -o that reaches it by another spelling or a
  // symlink is refused too.
  if (!WriteWholeOutput(output, {IdOfInput(path)}, mid, &error, args.Has("force"))) return FailText(cmd, error);
  // Reached with damage only when the conversion still succeeded. The warning waits until the
  // write is done, because it says "wrote", and the exit status stays kExitOk.
  if (damaged) {
    std::fprintf(stderr, "wqmd %s: warning: %s: %s; wrote the %u events that can be read\n", cmd,
                 ShownName(path).c_str(), DamageText(report).c_str(), report.events);
  }
  // With "-" the MIDI bytes themselves go to standard output, and this line would end up among
  // them.
  if (output != "-") std::printf("wrote %s: %zu bytes\n", output.c_str(), mid.size());
  return kExitOk;
}

}  // namespace wqmd::cli
