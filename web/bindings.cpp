// The module's whole-file operations, as the command-line host does them,
// on the library's public interface: each answers a status and hands its
// result back in a block of the C heap that the JavaScript side frees.
// Every out-argument must be given (WQMD_ERR_BAD_PARAM otherwise).
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "midi_words.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace {

constexpr uint32_t kDecodeBatch = 4096;

// A copy of the bytes in a block of the C heap; null when refused.
uint8_t* HeapCopy(const void* data, size_t size) {
  auto* block = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (block != nullptr && size != 0) std::memcpy(block, data, size);
  return block;
}

uint32_t HandBack(const std::string& text, char** out) {
  *out = reinterpret_cast<char*>(HeapCopy(text.c_str(), text.size() + 1));
  return *out != nullptr ? WQMD_OK : WQMD_ERR_NO_MEMORY;
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string RecordName(uint32_t type) {
  switch (type) {
    case WQMD_REC_MUSIC: return "music";
    case WQMD_REC_END: return "end";
    case WQMD_REC_EMPTY: return "empty";
    default: return "type_" + std::to_string(type);
  }
}

// What a whole Kru file must be before the host hands it on: a stream that
// begins with a Kru file header and does not end inside a record.
uint32_t CheckWhole(const uint8_t* data, uint32_t size, WqMDKruCheck* check) {
  const uint32_t status = WqMDCheckKru(data, size, check);
  if (status != WQMD_OK) return status;
  return check->trailingBytes != 0 ? WQMD_ERR_CORRUPT : WQMD_OK;
}

}  // namespace

extern "C" {

// {"bytes", "version", "compressed", "music", "duration_ms", "records"}, as
// `wqmd info --json` prints them.
EMSCRIPTEN_KEEPALIVE uint32_t WqWebInfo(const uint8_t* data, uint32_t size, char** json) {
  if (json == nullptr) return WQMD_ERR_BAD_PARAM;
  *json = nullptr;
  WqMDKruCheck check{};
  uint32_t status = CheckWhole(data, size, &check);
  if (status != WQMD_OK) return status;
  uint32_t duration = 0;
  status = WqMDGetStreamInfo(data, size, &duration);
  if (status != WQMD_OK) return status;
  std::string records;
  auto add = [&records](uint32_t type, uint32_t count) {
    if (count == 0) return;
    if (!records.empty()) records += ", ";
    records += JsonString(RecordName(type)) + ": " + std::to_string(count);
  };
  for (uint32_t type = 0; type < 256; ++type) add(type, check.recordsByType[type]);
  add(WQMD_REC_EMPTY, check.emptyRecords);
  const char* form = !check.hasMusic ? "none" : check.compressed ? "compressed" : "plain";
  return HandBack("{\"bytes\": " + std::to_string(size) + ", \"version\": " + std::to_string(check.version) +
                      ", \"compressed\": " + (check.compressed ? "true" : "false") + ", \"music\": " +
                      JsonString(form) + ", \"duration_ms\": " + std::to_string(duration) + ", \"records\": {" +
                      records + "}}",
                  json);
}

// Whether the first bytes of a stream are a Kru file header (all of them
// when the stream is shorter than a header).
EMSCRIPTEN_KEEPALIVE uint32_t WqWebCheckHeader(const uint8_t* data, uint32_t size) {
  WqMDKruCheck check{};
  return WqMDCheckKru(data, size, &check);
}

// The Standard MIDI File that `wqmd to-mid` writes.
EMSCRIPTEN_KEEPALIVE uint32_t WqWebToMid(const uint8_t* data, uint32_t size, uint8_t** out, uint32_t* outSize) {
  if (out == nullptr || outSize == nullptr) return WQMD_ERR_BAD_PARAM;
  *out = nullptr;
  *outSize = 0;
  WqMDKruCheck check{};
  uint32_t status = CheckWhole(data, size, &check);
  if (status != WQMD_OK) return status;
  uint32_t capacity = 0;
  status = WqMDEstimateMidSize(size, &capacity);
  if (status != WQMD_OK) return status;
  std::vector<uint8_t> mid;
  for (;;) {
    mid.assign(capacity, 0);
    uint32_t written = 0;
    uint32_t needed = 0;
    status = WqMDKruToMidEx(data, size, mid.data(), capacity, &written, &needed);
    if (status == WQMD_OK) {
      mid.resize(written);
      break;
    }
    if (status != WQMD_ERR_OUTPUT_FULL || capacity == 0xFFFFFFFFu) return status;
    // Compressed music can expand far beyond the estimate.
    capacity = needed > capacity ? needed : capacity > 0x7FFFFFFFu ? 0xFFFFFFFFu : capacity * 2;
  }
  *out = HeapCopy(mid.data(), mid.size());
  if (*out == nullptr) return WQMD_ERR_NO_MEMORY;
  *outSize = static_cast<uint32_t>(mid.size());
  return WQMD_OK;
}

// The Kru stream that `wqmd encode` writes; flags are WqMDMidToKru's
// (WQMD_WRITE_PLAIN as --plain, WQMD_WRITE_ZSTD as --codec zstd).
EMSCRIPTEN_KEEPALIVE uint32_t WqWebEncode(const uint8_t* data, uint32_t size, uint32_t flags, uint8_t** out,
                                          uint32_t* outSize) {
  if (out == nullptr || outSize == nullptr) return WQMD_ERR_BAD_PARAM;
  *out = nullptr;
  *outSize = 0;
  uint32_t capacity = WqMDMidToKruBound(size);
  std::vector<uint8_t> kru;
  for (;;) {
    kru.assign(capacity, 0);
    uint32_t written = 0;
    WqMDWriteReport report{};
    const uint32_t status =
        WqMDMidToKru(data, size, flags, kru.data(), capacity, &written, &report);
    if (status == WQMD_OK) {
      kru.resize(written);
      break;
    }
    if (status != WQMD_ERR_OUTPUT_FULL || written <= capacity) return status;
    capacity = written;
  }
  *out = HeapCopy(kru.data(), kru.size());
  if (*out == nullptr) return WQMD_ERR_NO_MEMORY;
  *outSize = static_cast<uint32_t>(kru.size());
  return WQMD_OK;
}

// The events as `wqmd decode --json` lists them: a JSON array of
// {"time_ms", "delay_ms", "message", "channel" (channel messages only), "words"}.
EMSCRIPTEN_KEEPALIVE uint32_t WqWebDecode(const uint8_t* data, uint32_t size, char** json) {
  if (json == nullptr) return WQMD_ERR_BAD_PARAM;
  *json = nullptr;
  WqMDKruCheck check{};
  uint32_t status = CheckWhole(data, size, &check);
  if (status != WQMD_OK) return status;
  WqMDRawHandle handle = nullptr;
  const WqMDRawOpenRecord open = {sizeof(WqMDRawOpenRecord), 0};
  status = WqMDRawOpen(&handle, &open);
  if (status != WQMD_OK) return status;
  std::vector<WqMDMidiEvent> events(kDecodeBatch);
  std::string text = "[";
  uint64_t time = 0;
  for (;;) {
    uint32_t count = 0;
    uint32_t consumed = 0;
    status = WqMDRawDecode(handle, data, size, events.data(), kDecodeBatch, &count, &consumed);
    if (status != WQMD_OK) break;
    for (uint32_t i = 0; i < count; ++i) {
      const WqMDMidiEvent& event = events[i];
      time += event.delay;
      if (text.size() > 1) text += ",";
      text += "{\"time_ms\": " + std::to_string(time) + ", \"delay_ms\": " + std::to_string(event.delay) +
              ", \"message\": " + JsonString(wqmd::cli::MessageHex(event.message));
      // A channel message names its channel, counted 0 to 15.
      const uint32_t statusByte = event.message & 0xFF;
      if (statusByte >= 0x80 && statusByte < 0xF0) text += ", \"channel\": " + std::to_string(statusByte & 0x0F);
      text += ", \"words\": " + JsonString(wqmd::cli::MessageWords(event.message)) + "}";
    }
    data += consumed;
    size -= consumed;
    if (count == 0 && consumed == 0) break;
  }
  WqMDRawClose(handle);
  if (status != WQMD_OK) return status;
  return HandBack(text + "]", json);
}

}  // extern "C"
