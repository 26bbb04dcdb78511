// wqmd decode: the timed MIDI events of a Kru stream, as lines or JSON.
#include <cstdio>
#include <vector>

#include "commands.h"
#include "common.h"
#include "kru_file.h"
#include "event_listing.h"
#include "wqmd.h"

namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
    "Usage: wqmd decode FILE.kru [--from MS] [--json]\n"
    "\n"
    "Decodes a Kru stream into its timed MIDI events, one per line: the time\n"
    "in milliseconds, the delay since the previous event, the message in hex\n"
    "and in words (channels 1 to 16).\n"
    "\n"
    "  --from MS  list the events from the first one at or after MS\n"
    "             milliseconds; MS past the last event is an error\n"
    "  --json     print a JSON array, one event object per line (time_ms,\n"
    "             delay_ms, message, words, and for a channel message its\n"
    "             channel counted 0 to 15, as mido and midicsv count them)\n"
    "  -h, --help show this help\n"
    "\n"
    "FILE may be - for standard input.\n";

}  // namespace

int RunDecode(int argc, char** argv) {
  const char* cmd = "decode";
  ParsedArgs args = ParseArgs(argc, argv, {{"from", 0, true}, {"json", 0, false}, {"help", 'h', false}});
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (args.operands.size() != 1) return UsageError(cmd, "expects one FILE.kru");
  uint32_t from = 0;
  if (args.Has("from")) {
    auto value = ParseNumber(args.Get("from"));
    if (!value) return UsageError(cmd, "--from takes milliseconds, a number");
    from = *value;
  }
  const bool json = args.Has("json");
  const std::string path = args.operands[0];

  std::vector<uint8_t> bytes;
  KruLayout layout;
  if (int exit = ReadKruFile(cmd, path, &bytes, &layout); exit != kExitOk) return exit;

  // A start past the last event is refused before anything is listed (the
  // playing time is the time of the last event).
  uint32_t status = WQMD_OK;
  if (from != 0) {
    uint32_t duration = 0;
    status = WqMDGetStreamInfo(bytes.data(), static_cast<uint32_t>(bytes.size()), &duration);
    if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": cannot measure the music", status);
    if (from > duration) {
      return FailText(cmd, "--from " + std::to_string(from) + " lies past the end of the music (its last event is at " +
                               std::to_string(duration) + " ms)");
    }
  }

  // The decoder gets every event from the start, so that each one's time is
  // known exactly; the listing applies the start rule itself.
  bool writeFailed = false;
  status = ListEvents(
      bytes.data(), bytes.size(), from, json,
      [](const std::string& text) { return std::fwrite(text.data(), 1, text.size(), stdout) == text.size(); },
      &writeFailed);
  if (writeFailed) return FailText(cmd, StandardOutputError());
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": cannot decode the music", status);
  return kExitOk;
}

}  // namespace wqmd::cli
