// Stream information, Raw and Aux handles: the measurement and the decoders
// take any bytes; a Raw handle gives the same events whether the bytes come
// whole or in pieces and whatever the batch size; its delays add up to the
// Aux time of the same bytes; a start time returns exactly the events from
// that time on.
//
// Input: 8 control bytes (piece generator seed, largest piece as a power of
// two, batch size, start time), then the stream bytes.
#include <algorithm>

#include "fuzz_support.h"

namespace {

using wqfuzz::Bytes;

struct Decoded {
  uint32_t status = WQMD_OK;  // the first failure, or OK
  std::vector<WqMDMidiEvent> events;
  uint32_t auxTime = 0;
};

// Hands `data` to the decode function as a host does: the unconsumed bytes
// come again at the front of the next call, followed by the next piece; once
// everything is given, calls go on until one makes no progress.
template <typename Decode>
uint32_t DecodeAll(const uint8_t* data, uint32_t size, wqfuzz::Pieces* pieces, Decode decode) {
  Bytes pending;
  uint32_t at = 0;
  for (;;) {
    if (at < size) {
      const uint32_t take = pieces ? std::min(pieces->Next(), size - at) : size;
      pending.insert(pending.end(), data + at, data + at + take);
      at += take;
    }
    for (;;) {
      uint32_t consumed = 0xDEADBEEF;
      bool produced = false;
      const uint32_t given = static_cast<uint32_t>(pending.size());
      const uint32_t status = decode(pending.data(), given, &consumed, &produced);
      FUZZ_CHECK_STATUS(status, "decode");
      if (status != WQMD_OK) {
        FUZZ_CHECK(consumed == 0, "a failed decode reports %u bytes consumed", consumed);
        return status;
      }
      FUZZ_CHECK(consumed <= given, "consumed %u of %u bytes", consumed, given);
      pending.erase(pending.begin(), pending.begin() + consumed);
      if (consumed == 0 && !produced) break;
      if (pending.empty() && !produced) break;
    }
    if (at == size) return WQMD_OK;
  }
}

Decoded DecodeRaw(const uint8_t* data, uint32_t size, wqfuzz::Pieces* pieces, uint32_t batch, uint32_t startMs) {
  Decoded decoded;
  WqMDRawOpenRecord open{sizeof open, startMs};
  WqMDRawHandle handle = nullptr;
  FUZZ_CHECK(WqMDRawOpen(&handle, &open) == WQMD_OK && handle != nullptr, "raw open");
  std::vector<WqMDMidiEvent> buffer(batch + 1);
  decoded.status = DecodeAll(data, size, pieces, [&](const uint8_t* bytes, uint32_t length, uint32_t* consumed,
                                                     bool* produced) {
    buffer[batch] = WqMDMidiEvent{0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5};
    uint32_t count = 0xDEADBEEF;
    const uint32_t status = WqMDRawDecode(handle, bytes, length, buffer.data(), batch, &count, consumed);
    FUZZ_CHECK(buffer[batch].delay == 0xA5A5A5A5 && buffer[batch].message == 0xA5A5A5A5,
               "an event written past the %u given", batch);
    if (status != WQMD_OK) {
      FUZZ_CHECK(count == 0, "a failed decode reports %u events", count);
      return status;
    }
    FUZZ_CHECK(count <= batch, "%u events for a batch of %u", count, batch);
    for (uint32_t i = 0; i < count; ++i) FUZZ_CHECK(buffer[i].counts == 1, "an event that does not count");
    decoded.events.insert(decoded.events.end(), buffer.begin(), buffer.begin() + count);
    *produced = count > 0;
    return status;
  });
  FUZZ_CHECK(WqMDRawClose(handle) == WQMD_OK, "raw close");
  return decoded;
}

Decoded DecodeAux(const uint8_t* data, uint32_t size, wqfuzz::Pieces* pieces) {
  Decoded decoded;
  WqMDRawHandle handle = nullptr;
  FUZZ_CHECK(WqMDAuxOpen(&handle) == WQMD_OK && handle != nullptr, "aux open");
  decoded.status = DecodeAll(data, size, pieces, [&](const uint8_t* bytes, uint32_t length, uint32_t* consumed,
                                                     bool* produced) {
    uint32_t time = 0xDEADBEEF;
    const uint32_t status = WqMDAuxDecode(handle, bytes, length, &time, consumed);
    if (status != WQMD_OK) {
      FUZZ_CHECK(time == 0, "a failed decode reports time %u", time);
      return status;
    }
    // An ended handle answers time 0 for the bytes it still takes.
    if (time != 0) decoded.auxTime = time;
    *produced = false;
    return status;
  });
  FUZZ_CHECK(WqMDAuxClose(handle) == WQMD_OK, "aux close");
  return decoded;
}

// The handles' time stops at the largest value rather than wrapping.
uint32_t AddSaturating(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

bool SameEvents(const std::vector<WqMDMidiEvent>& a, const std::vector<WqMDMidiEvent>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.delay == y.delay && x.counts == y.counts && x.message == y.message;
         });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return -1;
  wqfuzz::Control control(data, size, 8);
  const uint32_t seed = control.U32();
  const uint32_t largest = 1u << (control.Byte() % 16);
  const uint32_t batch = 1 + control.Byte() % 64;
  const uint32_t startMs = control.U16() * 4u;
  const uint8_t* stream = control.rest();
  const uint32_t length = control.restSize();

  {
    wqfuzz::SimEngine engine;
    const wqfuzz::LiveBlocks live;
    uint32_t duration = 0xDEADBEEF;
    const uint32_t status = WqMDGetStreamInfo(stream, length, &duration);
    FUZZ_CHECK_STATUS(status, "WqMDGetStreamInfo");
    live.ExpectBack("WqMDGetStreamInfo");
    if (status != WQMD_OK) FUZZ_CHECK(duration == 0, "failure with duration %u", duration);
  }

  // Every event, in the largest batches a host would use.
  const wqfuzz::LiveBlocks live;
  const Decoded whole = DecodeRaw(stream, length, nullptr, 512, 0);
  wqfuzz::Pieces rawPieces(seed, largest);
  const Decoded pieces = DecodeRaw(stream, length, &rawPieces, batch, 0);
  FUZZ_CHECK(whole.status == pieces.status, "raw whole: status %u, in pieces: %u", whole.status, pieces.status);

  const Decoded aux = DecodeAux(stream, length, nullptr);
  wqfuzz::Pieces auxPieces(seed, largest);
  const Decoded auxInPieces = DecodeAux(stream, length, &auxPieces);
  FUZZ_CHECK(aux.status == whole.status, "aux: status %u, raw: %u", aux.status, whole.status);
  FUZZ_CHECK(auxInPieces.status == whole.status, "aux in pieces: status %u, raw: %u", auxInPieces.status,
             whole.status);
  live.ExpectBack("closing the Raw and Aux handles");
  if (whole.status != WQMD_OK) return 0;

  FUZZ_CHECK(SameEvents(whole.events, pieces.events), "raw whole: %zu events, in pieces: %zu (or they differ)",
             whole.events.size(), pieces.events.size());
  uint32_t sum = 0;
  for (const WqMDMidiEvent& event : whole.events) sum = AddSaturating(sum, event.delay);
  FUZZ_CHECK(aux.auxTime == sum, "aux time %u, raw delays add up to %u", aux.auxTime, sum);
  FUZZ_CHECK(auxInPieces.auxTime == sum, "aux time in pieces %u, raw delays add up to %u", auxInPieces.auxTime,
             sum);

  // The events from startMs on: those whose earlier events add up to at
  // least startMs.
  std::vector<WqMDMidiEvent> expected;
  uint32_t time = 0;
  for (const WqMDMidiEvent& event : whole.events) {
    if (startMs <= time) expected.push_back(event);
    time = AddSaturating(time, event.delay);
  }
  wqfuzz::Pieces startPieces(seed, largest);
  const Decoded fromStart = DecodeRaw(stream, length, &startPieces, batch, startMs);
  FUZZ_CHECK(fromStart.status == WQMD_OK, "from %u ms: status %u", startMs, fromStart.status);
  FUZZ_CHECK(SameEvents(fromStart.events, expected), "from %u ms: %zu events, expected %zu (or they differ)",
             startMs, fromStart.events.size(), expected.size());
  return 0;
}
