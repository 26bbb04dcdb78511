// Stream input: the same bytes handed in whole to one stream and in pieces
// to another store the same music with the same outcome, no call consumes
// more than it was given, and closing the streams and shutting down gives
// every block back.
//
// Input: 5 control bytes (piece generator seed, largest piece as a power of
// two), then the stream bytes.
#include <algorithm>

#include "fuzz_support.h"

namespace {

using wqfuzz::Bytes;

struct Outcome {
  uint32_t status = WQMD_OK;  // the first failure, or OK
  uint32_t consumed = 0;      // bytes consumed by the calls that succeeded
  WqMDStreamReport report{};
};

// One WqMDInputStream call as a host makes it: the unconsumed tail of the
// last call comes first again.
uint32_t Feed(uint32_t id, Bytes* pending, Outcome* outcome) {
  uint32_t consumed = 0xDEADBEEF;
  const uint32_t size = static_cast<uint32_t>(pending->size());
  const uint32_t status = WqMDInputStream(id, pending->data(), size, &consumed);
  FUZZ_CHECK_STATUS(status, "WqMDInputStream");
  FUZZ_CHECK(consumed <= size, "consumed %u of %u bytes", consumed, size);
  if (status == WQMD_OK) {
    outcome->consumed += consumed;
    pending->erase(pending->begin(), pending->begin() + consumed);
  }
  return status;
}

Outcome InputWhole(const uint8_t* data, uint32_t size) {
  Outcome outcome;
  uint32_t id = 0;
  FUZZ_CHECK(WqMDOpen(&id) == WQMD_OK, "open");
  Bytes pending(data, data + size);
  outcome.status = Feed(id, &pending, &outcome);
  FUZZ_CHECK(WqMDGetReport(id, &outcome.report, sizeof outcome.report) == WQMD_OK, "report");
  FUZZ_CHECK(WqMDClose(id) == WQMD_OK, "close");
  return outcome;
}

Outcome InputInPieces(const uint8_t* data, uint32_t size, wqfuzz::Pieces pieces) {
  Outcome outcome;
  uint32_t id = 0;
  FUZZ_CHECK(WqMDOpen(&id) == WQMD_OK, "open");
  Bytes pending;
  for (uint32_t at = 0; at < size && outcome.status == WQMD_OK;) {
    const uint32_t take = std::min(pieces.Next(), size - at);
    pending.insert(pending.end(), data + at, data + at + take);
    at += take;
    outcome.status = Feed(id, &pending, &outcome);
  }
  FUZZ_CHECK(WqMDGetReport(id, &outcome.report, sizeof outcome.report) == WQMD_OK, "report");
  FUZZ_CHECK(WqMDClose(id) == WQMD_OK, "close");
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return -1;
  wqfuzz::Control control(data, size, 5);
  const uint32_t seed = control.U32();
  const uint32_t largest = 1u << (control.Byte() % 16);
  const uint8_t* stream = control.rest();
  const uint32_t length = control.restSize();

  wqfuzz::SimEngine engine;
  const wqfuzz::LiveBlocks live;
  const Outcome whole = InputWhole(stream, length);
  live.ExpectBack("a stream fed whole and closed");
  const Outcome pieces = InputInPieces(stream, length, wqfuzz::Pieces(seed, largest));
  live.ExpectBack("a stream fed in pieces and closed");

  FUZZ_CHECK(whole.status == pieces.status, "whole: status %u, in pieces: status %u", whole.status, pieces.status);
  FUZZ_CHECK(whole.report.storedMs == pieces.report.storedMs, "whole: %u ms stored, in pieces: %u ms",
             whole.report.storedMs, pieces.report.storedMs);
  if (whole.status == WQMD_OK) {
    FUZZ_CHECK(whole.consumed == pieces.consumed, "whole: %u bytes consumed, in pieces: %u", whole.consumed,
               pieces.consumed);
  }
  return 0;
}
