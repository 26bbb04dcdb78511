// The module's whole-file operations, as the command-line host does them
// and with its formatting (tools/support), on the library's public
// interface: each answers a status and hands its result back in a block of
// the C heap that the JavaScript side frees.  Every out-argument must be
// given (WQMD_ERR_BAD_PARAM otherwise).
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "event_listing.h"
#include "mid_conversion.h"
#include "stream_facts.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace {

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

uint32_t HandBack(const std::vector<uint8_t>& bytes, uint8_t** out, uint32_t* outSize) {
  *out = HeapCopy(bytes.data(), bytes.size());
  if (*out == nullptr) return WQMD_ERR_NO_MEMORY;
  *outSize = static_cast<uint32_t>(bytes.size());
  return WQMD_OK;
}

// What a whole Kru file must be before the host hands it on: a stream that
// begins with a Kru file header and does not end inside a record.
uint32_t CheckWhole(const uint8_t* data, uint32_t size) {
  wqmd::cli::KruLayout layout;
  std::string problem;
  const uint32_t status = wqmd::cli::ScanKru(data, size, &layout, &problem);
  if (status != WQMD_OK) return status;
  return layout.trailingBytes != 0 ? WQMD_ERR_CORRUPT : WQMD_OK;
}

}  // namespace

extern "C" {

// {"bytes", "version", "compressed", "music", "duration_ms", "records"}, as
// `wqmd info --json` prints them.
EMSCRIPTEN_KEEPALIVE uint32_t WqWebInfo(const uint8_t* data, uint32_t size, char** json) {
  if (json == nullptr) return WQMD_ERR_BAD_PARAM;
  *json = nullptr;
  wqmd::cli::StreamFacts facts;
  std::string problem;
  const uint32_t status = wqmd::cli::MeasureStream(data, size, &facts, &problem);
  if (status != WQMD_OK) return status;
  if (facts.layout.trailingBytes != 0) return WQMD_ERR_CORRUPT;
  return HandBack(wqmd::cli::InfoJson(facts, nullptr), json);
}

// Whether the first bytes of a stream are a Kru file header (all of them
// when the stream is shorter than a header).
EMSCRIPTEN_KEEPALIVE uint32_t WqWebCheckHeader(const uint8_t* data, uint32_t size) {
  WqMDKruCheck check{};
  return WqMDCheckKru(data, size, &check);
}

// The Standard MIDI File that `wqmd to-mid` writes (with --salvage when
// salvage is set); *damage is the byte offset of the first damaged record,
// WQMD_NO_DAMAGE for a whole stream.  A damaged stream is refused unless
// salvage is set.
EMSCRIPTEN_KEEPALIVE uint32_t WqWebToMid(const uint8_t* data, uint32_t size, uint32_t salvage, uint8_t** out,
                                         uint32_t* outSize, uint32_t* damage) {
  if (out == nullptr || outSize == nullptr || damage == nullptr) return WQMD_ERR_BAD_PARAM;
  *out = nullptr;
  *outSize = 0;
  *damage = WQMD_NO_DAMAGE;
  // A stream cut short is damage like any other: the conversion says where.
  wqmd::cli::KruLayout layout;
  std::string problem;
  uint32_t status = wqmd::cli::ScanKru(data, size, &layout, &problem);
  if (status != WQMD_OK) return status;
  std::vector<uint8_t> mid;
  WqMDConvertReport report{};
  status = wqmd::cli::ConvertToMid(data, size, &mid, salvage != 0 ? WQMD_CONVERT_SALVAGE : 0, &report);
  *damage = report.firstDamageOffset;
  if (status != WQMD_OK) return status;
  return HandBack(mid, out, outSize);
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
  return HandBack(kru, out, outSize);
}

// The events as `wqmd decode --json` lists them: a JSON array of
// {"time_ms", "delay_ms", "message", "channel" (channel messages only), "words"}.
EMSCRIPTEN_KEEPALIVE uint32_t WqWebDecode(const uint8_t* data, uint32_t size, char** json) {
  if (json == nullptr) return WQMD_ERR_BAD_PARAM;
  *json = nullptr;
  uint32_t status = CheckWhole(data, size);
  if (status != WQMD_OK) return status;
  std::string text;
  bool sinkFailed = false;
  status = wqmd::cli::ListEvents(
      data, size, 0, true,
      [&text](const std::string& piece) {
        text += piece;
        return true;
      },
      &sinkFailed);
  if (status != WQMD_OK) return status;
  return HandBack(text, json);
}

}  // extern "C"
