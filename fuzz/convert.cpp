// Conversion to a Standard MIDI File: nothing is written past the capacity,
// a success is a file a MIDI reader takes (see smf_check.h) whose size is
// the one reported, and a success in little room is the same file as in
// plenty.
//
// Input: 2 control bytes (the capacity as a share of the estimate), then the
// stream bytes.
#include "fuzz_support.h"
#include "smf_check.h"

namespace {

using wqfuzz::Bytes;

struct Converted {
  uint32_t status;
  Bytes file;
};

Converted Convert(const uint8_t* stream, uint32_t length, uint32_t capacity) {
  wqfuzz::Guarded output(capacity);
  uint32_t size = 0xDEADBEEF;
  const uint32_t status = WqMDKruToMid(stream, length, output.data(), capacity, &size);
  FUZZ_CHECK_STATUS(status, "WqMDKruToMid");
  output.ExpectGuardIntact("WqMDKruToMid");
  Converted converted{status, {}};
  if (status != WQMD_OK) return converted;
  FUZZ_CHECK(size <= capacity, "a file of %u bytes for a capacity of %u", size, capacity);
  converted.file = output.Prefix(size);
  const wqfuzz::SmfCheck check = wqfuzz::CheckSmf(converted.file.data(), converted.file.size());
  FUZZ_CHECK(check.problem.empty(), "a success that is no sound SMF (%u bytes): %s", size, check.problem.c_str());
  return converted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return -1;
  wqfuzz::Control control(data, size, 2);
  const uint32_t share = control.U16();
  const uint8_t* stream = control.rest();
  const uint32_t length = control.restSize();

  wqfuzz::SimEngine engine;
  const wqfuzz::LiveBlocks live;
  uint32_t estimate = 0;
  const uint32_t estimated = WqMDEstimateMidSize(length, &estimate);
  FUZZ_CHECK(estimated == (length == 0 ? WQMD_ERR_BAD_SIZE : WQMD_OK), "estimate: status %u", estimated);

  // A compressed block of a few dozen bytes may expand to thousands.
  const uint32_t plenty = 64 * length + 65536;
  const Converted roomy = Convert(stream, length, plenty);
  const uint32_t capacity = static_cast<uint32_t>(uint64_t{estimate} * share / 0x8000);
  const Converted tight = Convert(stream, length, capacity);
  live.ExpectBack("two conversions");
  if (tight.status == WQMD_OK) {
    FUZZ_CHECK(roomy.status == WQMD_OK && roomy.file == tight.file,
               "in %u bytes a file of %zu bytes, in %u bytes status %u and %zu bytes", capacity, tight.file.size(),
               plenty, roomy.status, roomy.file.size());
  }
  return 0;
}
