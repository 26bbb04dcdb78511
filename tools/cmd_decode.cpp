#include <cstdio>
#include <vector>

#include "commands.h"
#include "common.h"
#include "kru_file.h"
#include "midi_words.h"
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
    "  -h, --help show this help\n";

constexpr uint32_t kBatch = 4096;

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
  // known exactly; the host applies the start rule itself.
  WqMDRawHandle handle = nullptr;
  const WqMDRawOpenRecord open = {sizeof(WqMDRawOpenRecord), 0};
  status = WqMDRawOpen(&handle, &open);
  if (status != WQMD_OK) return Fail(cmd, "cannot open a decoder", status);

  std::vector<WqMDMidiEvent> events(kBatch);
  const uint8_t* data = bytes.data();
  uint32_t left = static_cast<uint32_t>(bytes.size());
  uint64_t time = 0;
  bool first = true;
  if (json) std::fputs("[\n", stdout);
  for (;;) {
    uint32_t count = 0;
    uint32_t consumed = 0;
    status = WqMDRawDecode(handle, data, left, events.data(), kBatch, &count, &consumed);
    if (status != WQMD_OK) break;
    for (uint32_t i = 0; i < count; ++i) {
      const WqMDMidiEvent& event = events[i];
      time += event.delay;
      if (time < from) continue;
      if (json) {
        const uint32_t statusByte = event.message & 0xFF;
        const std::string channel =
            statusByte >= 0x80 && statusByte < 0xF0 ? ", \"channel\": " + std::to_string(statusByte & 0x0F) : "";
        std::printf("%s{\"time_ms\": %llu, \"delay_ms\": %u, \"message\": %s%s, \"words\": %s}",
                    first ? "" : ",\n", static_cast<unsigned long long>(time), event.delay,
                    JsonString(MessageHex(event.message)).c_str(), channel.c_str(),
                    JsonString(MessageWords(event.message)).c_str());
      } else {
        std::printf("%10llu ms  +%-6u %-9s %s\n", static_cast<unsigned long long>(time), event.delay,
                    MessageHex(event.message).c_str(), MessageWords(event.message).c_str());
      }
      first = false;
    }
    data += consumed;
    left -= consumed;
    if (count == 0 && consumed == 0) break;
  }
  WqMDRawClose(handle);
  if (json) std::fputs(first ? "]\n" : "\n]\n", stdout);
  std::fflush(stdout);
  if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": cannot decode the music", status);
  return kExitOk;
}

}  // namespace wqmd::cli
