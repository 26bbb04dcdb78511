// The decode listing: the library's raw decoder, batch by batch, and the
// two forms of each event.
#include "event_listing.h"

#include <cstdio>
#include <vector>

#include "midi_words.h"
#include "text_forms.h"
#include "wqmd.h"

namespace wqmd::cli {
namespace {

constexpr uint32_t kBatch = 4096;

std::string EventLine(uint64_t time, const WqMDMidiEvent& event) {
  char line[160];
  std::snprintf(line, sizeof line, "%10llu ms  +%-6u %-9s %s\n", static_cast<unsigned long long>(time), event.delay,
                MessageHex(event.message).c_str(), MessageWords(event.message).c_str());
  return line;
}

// A channel message names its channel, counted 0 to 15.  Built by appending:
// GCC 12 takes a chain of string sums for overlapping copies once it inlines
// them (a false -Wrestrict in optimised 32-bit builds).
std::string EventJson(uint64_t time, const WqMDMidiEvent& event) {
  const uint32_t statusByte = event.message & 0xFF;
  std::string json;
  json.reserve(128);
  json.append("{\"time_ms\": ").append(std::to_string(time));
  json.append(", \"delay_ms\": ").append(std::to_string(event.delay));
  json.append(", \"message\": ").append(JsonString(MessageHex(event.message)));
  if (statusByte >= 0x80 && statusByte < 0xF0) json.append(", \"channel\": ").append(std::to_string(statusByte & 0x0F));
  json.append(", \"words\": ").append(JsonString(MessageWords(event.message))).append("}");
  return json;
}

}  // namespace

uint32_t ListEvents(const uint8_t* data, size_t size, uint64_t fromMs, bool json,
                    const std::function<bool(const std::string&)>& sink, bool* sinkFailed) {
  *sinkFailed = false;
  WqMDRawHandle handle = nullptr;
  const WqMDRawOpenRecord open = {sizeof(WqMDRawOpenRecord), 0};
  uint32_t status = WqMDRawOpen(&handle, &open);
  if (status != WQMD_OK) return status;
  auto put = [&](const std::string& text) {
    if (!*sinkFailed && !sink(text)) *sinkFailed = true;
    return !*sinkFailed;
  };
  std::vector<WqMDMidiEvent> events(kBatch);
  auto left = static_cast<uint32_t>(size);
  uint64_t time = 0;
  bool first = true;
  if (json) put("[\n");
  while (!*sinkFailed) {
    uint32_t count = 0;
    uint32_t consumed = 0;
    status = WqMDRawDecode(handle, data, left, events.data(), kBatch, &count, &consumed);
    if (status != WQMD_OK) break;
    for (uint32_t i = 0; i < count && !*sinkFailed; ++i) {
      time += events[i].delay;
      if (time < fromMs) continue;
      if (json && !first) put(",\n");
      put(json ? EventJson(time, events[i]) : EventLine(time, events[i]));
      first = false;
    }
    data += consumed;
    left -= consumed;
    if (count == 0 && consumed == 0) break;
  }
  WqMDRawClose(handle);
  if (json) put(first ? "]\n" : "\n]\n");
  return status;
}

}  // namespace wqmd::cli
