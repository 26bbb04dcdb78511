#include <cstdio>

#include "commands.h"
#include "common.h"
#include "kru_file.h"
#include "wqmd.h"

namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
    "Usage: wqmd info FILE.kru [--json]\n"
    "\n"
    "Shows what a Kru stream holds: its playing time, its size, its records by\n"
    "type, whether its music is compressed, and its format version.\n"
    "\n"
    "  --json     print one JSON object (duration_ms, bytes, version,\n"
    "             compressed, records) for scripts\n"
    "  -h, --help show this help\n";

}  // namespace

int RunInfo(int argc, char** argv) {
  const char* cmd = "info";
  ParsedArgs args = ParseArgs(argc, argv, {{"json", 0, false}, {"help", 'h', false}});
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (args.operands.size() != 1) return UsageError(cmd, "expects one FILE.kru");
  const std::string path = args.operands[0];

  std::vector<uint8_t> bytes;
  KruLayout layout;
  if (int exit = ReadKruFile(cmd, path, &bytes, &layout); exit != kExitOk) return exit;
  uint32_t duration = 0;
  const uint32_t status = WqMDGetStreamInfo(bytes.data(), static_cast<uint32_t>(bytes.size()), &duration);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": cannot measure the music", status);

  const char* form = !layout.hasMusic ? "none" : layout.compressed ? "compressed" : "plain";
  if (args.Has("json")) {
    std::string records;
    for (const auto& [type, count] : layout.recordsByType) {
      if (!records.empty()) records += ", ";
      std::string name = RecordTypeName(type);
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      records += JsonString(name) + ": " + std::to_string(count);
    }
    std::printf(
        "{\"file\": %s, \"bytes\": %zu, \"version\": %u, \"compressed\": %s, \"music\": %s, "
        "\"duration_ms\": %u, \"records\": {%s}}\n",
        JsonString(ShownName(path)).c_str(), bytes.size(), layout.version, layout.compressed ? "true" : "false",
        JsonString(form).c_str(), duration, records.c_str());
    return kExitOk;
  }
  std::string records;
  for (const auto& [type, count] : layout.recordsByType) {
    if (!records.empty()) records += ", ";
    records += RecordTypeName(type) + " " + std::to_string(count);
  }
  std::printf("file:      %s\n", ShownName(path).c_str());
  std::printf("bytes:     %zu\n", bytes.size());
  std::printf("version:   %u\n", layout.version);
  std::printf("music:     %s\n", form);
  std::printf("duration:  %s (%u ms)\n", ClockText(duration).c_str(), duration);
  std::printf("records:   %s\n", records.empty() ? "none" : records.c_str());
  return kExitOk;
}

}  // namespace wqmd::cli
