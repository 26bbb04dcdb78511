// wqmd info: what a Kru stream holds, as lines or as JSON.
#include <cstdio>

#include "commands.h"
#include "common.h"
#include "kru_file.h"
#include "stream_facts.h"
#include "wqmd.h"

namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
    "Usage: wqmd info FILE.kru... [--json]\n"
    "\n"
    "Shows what a Kru stream holds: its playing time, its size, its records by\n"
    "type, whether its music is compressed, and its format version.\n"
    "\n"
    "  --json     print one JSON object per file (file, bytes, version,\n"
    "             compressed, music, duration_ms, records) for scripts; for\n"
    "             several files, an array of them\n"
    "  -h, --help show this help\n"
    "\n"
    "FILE may be - for standard input.  A stream cut short inside its last\n"
    "record is shown as its complete records hold it, with the bytes cut off\n"
    "(\"cut_off_bytes\" in JSON), and the exit status is 1.\n";

}  // namespace

namespace {

// The information of one file: a block of lines, or one JSON object (json).
// A stream cut short is shown as its complete records hold it, and then
// refused.  Answers kExitOk, or the exit status once the refusal has been
// printed (with text still to show, when it is set).
int InfoOf(const char* cmd, const std::string& path, bool json, std::string* text) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadInput(path, &bytes, &error)) return FailText(cmd, error);
  StreamFacts facts;
  std::string problem;
  const uint32_t status = MeasureStream(bytes.data(), bytes.size(), &facts, &problem);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": " + problem, status);
  const std::string shown = ShownName(path);
  *text = json ? InfoJson(facts, &shown) : InfoText(facts, shown);
  if (facts.layout.trailingBytes != 0) return CutShort(cmd, path, facts.layout);
  return kExitOk;
}

}  // namespace

int RunInfo(int argc, char** argv) {
  const char* cmd = "info";
  ParsedArgs args = ParseArgs(argc, argv, {{"json", 0, false}, {"help", 'h', false}});
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (args.operands.empty()) return UsageError(cmd, "expects a FILE.kru");
  const bool json = args.Has("json");
  // One block or object per file; a file that cannot be read is reported and
  // the others are still shown.
  const bool several = args.operands.size() > 1;
  int worst = kExitOk;
  bool first = true;
  if (json && several) std::fputs("[\n", stdout);
  for (const std::string& path : args.operands) {
    std::string text;
    const int exit = InfoOf(cmd, path, json, &text);
    if (exit != kExitOk) worst = exit;
    if (text.empty()) continue;
    if (json) {
      std::printf("%s%s", several ? (first ? "  " : ",\n  ") : "", text.c_str());
      if (!several) std::fputs("\n", stdout);
    } else {
      std::printf("%s%s", first ? "" : "\n", text.c_str());
    }
    if (std::fflush(stdout) != 0) return FailText(cmd, StandardOutputError());
    first = false;
  }
  if (json && several) std::fputs(first ? "]\n" : "\n]\n", stdout);
  return worst;
}

}  // namespace wqmd::cli
