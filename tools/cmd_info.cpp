#include <cstdio>

#include "commands.h"
#include "common.h"
#include "kru_file.h"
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
    "  -h, --help show this help\n";

}  // namespace

namespace {

// The information of one file: a block of lines, or one JSON object (json);
// answers kExitOk, or the exit status once the refusal has been printed.
int InfoOf(const char* cmd, const std::string& path, bool json, std::string* text) {
  std::vector<uint8_t> bytes;
  KruLayout layout;
  if (int exit = ReadKruFile(cmd, path, &bytes, &layout); exit != kExitOk) return exit;
  uint32_t duration = 0;
  const uint32_t status = WqMDGetStreamInfo(bytes.data(), static_cast<uint32_t>(bytes.size()), &duration);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": cannot measure the music", status);

  const char* form = !layout.hasMusic ? "none" : layout.compressed ? "compressed" : "plain";
  char line[512];
  if (json) {
    std::string records;
    for (const auto& [type, count] : layout.recordsByType) {
      if (!records.empty()) records += ", ";
      std::string name = RecordTypeName(type);
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      records += JsonString(name) + ": " + std::to_string(count);
    }
    std::snprintf(line, sizeof line,
                  "{\"file\": %s, \"bytes\": %zu, \"version\": %u, \"compressed\": %s, \"music\": %s, "
                  "\"duration_ms\": %u, \"records\": {",
                  JsonString(ShownName(path)).c_str(), bytes.size(), layout.version,
                  layout.compressed ? "true" : "false", JsonString(form).c_str(), duration);
    *text = line + records + "}}";
    return kExitOk;
  }
  std::string records;
  for (const auto& [type, count] : layout.recordsByType) {
    if (!records.empty()) records += ", ";
    records += RecordTypeName(type) + " " + std::to_string(count);
  }
  *text = "file:      " + ShownName(path) + "\n";
  std::snprintf(line, sizeof line, "bytes:     %zu\nversion:   %u\nmusic:     %s\nduration:  %s (%u ms)\n",
                bytes.size(), layout.version, form, ClockText(duration).c_str(), duration);
  *text += line;
  *text += "records:   " + (records.empty() ? std::string("none") : records) + "\n";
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
    if (exit != kExitOk) {
      worst = exit;
      continue;
    }
    if (json) {
      std::printf("%s%s", several ? (first ? "  " : ",\n  ") : "", text.c_str());
      if (!several) std::fputs("\n", stdout);
    } else {
      std::printf("%s%s", first ? "" : "\n", text.c_str());
    }
    std::fflush(stdout);
    first = false;
  }
  if (json && several) std::fputs(first ? "]\n" : "\n]\n", stdout);
  return worst;
}

}  // namespace wqmd::cli
