// The lossless codec: decompressing any bytes writes nothing past the
// capacity and reports a length within it; the information record must be
// the documented one; a block decompresses to the same bytes whatever room
// beyond its size it is given; and whatever is compressed decompresses to
// itself, within the bound.
//
// Input: 4 control bytes (capacity, information record size), then the data.
#include <cstring>

#include "fuzz_support.h"

namespace {

using wqfuzz::Bytes;
using wqfuzz::kGuard;
using wqfuzz::kGuardBytes;

struct Result {
  uint32_t status;
  uint32_t length;  // the output length of the information record
  Bytes output;
};

uint32_t InfoLength(const uint8_t* info) {
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | info[WQLOSSLESS_BLOCK_INFO_OUTPUT_LENGTH + i];
  return length;
}

Result Decompress(uint32_t handle, const uint8_t* data, uint32_t size, uint32_t capacity, uint16_t infoSize) {
  wqfuzz::Guarded destination(capacity);
  uint8_t info[WQLOSSLESS_BLOCK_INFO_SIZE + kGuardBytes];
  std::memset(info, 0, WQLOSSLESS_BLOCK_INFO_SIZE);
  std::memset(info + WQLOSSLESS_BLOCK_INFO_SIZE, kGuard, kGuardBytes);
  info[0] = static_cast<uint8_t>(infoSize);
  info[1] = static_cast<uint8_t>(infoSize >> 8);
  const uint32_t status = WqLosslessDecompressBlock(handle, data, size, destination.data(), capacity, info);
  FUZZ_CHECK_STATUS(status, "WqLosslessDecompressBlock");
  destination.ExpectGuardIntact("WqLosslessDecompressBlock");
  for (uint32_t i = 0; i < kGuardBytes; ++i) {
    FUZZ_CHECK(info[WQLOSSLESS_BLOCK_INFO_SIZE + i] == kGuard, "byte %u past the information record written", i);
  }
  if (infoSize != WQLOSSLESS_BLOCK_INFO_SIZE) {
    FUZZ_CHECK(status == WQLOSSLESS_ERR_BAD_INFO, "information record of size %u: status %u", infoSize, status);
  }
  Result result{status, InfoLength(info), {}};
  if (status == WQLOSSLESS_OK) {
    FUZZ_CHECK(result.length <= capacity, "output length %u for a capacity of %u", result.length, capacity);
    result.output = destination.Prefix(result.length);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 100000) return -1;
  wqfuzz::Control control(data, size, 4);
  const uint32_t capacity = control.U16();
  const uint16_t infoSize = control.Byte() < 8 ? 27 : WQLOSSLESS_BLOCK_INFO_SIZE;
  const uint8_t sizeHigh = control.Byte();
  const uint8_t* bytes = control.rest();
  const uint32_t length = control.restSize();

  uint32_t handle = 0;
  FUZZ_CHECK(WqLosslessDecompressCreate(&handle) == WQLOSSLESS_OK && handle != 0, "create");

  const Result first = Decompress(handle, bytes, length, capacity, infoSize);
  if (first.status == WQLOSSLESS_OK) {
    // More room changes nothing; after a reset the handle decodes the same.
    FUZZ_CHECK(WqLosslessDecompressReset(handle) == WQLOSSLESS_OK, "reset");
    const Result roomy = Decompress(handle, bytes, length, capacity + 1 + sizeHigh * 256u, infoSize);
    FUZZ_CHECK(roomy.status == WQLOSSLESS_OK && roomy.output == first.output,
               "with more room: status %u, %u bytes instead of %u", roomy.status, roomy.length, first.length);
  } else if (first.status == WQLOSSLESS_ERR_TOO_LARGE) {
    const Result roomy = Decompress(handle, bytes, length, 1u << 20, infoSize);
    FUZZ_CHECK(roomy.status != WQLOSSLESS_OK || roomy.length > capacity,
               "refused as too large for %u bytes, then gave %u", capacity, roomy.length);
  }

  // The data itself as a block's contents.
  const uint32_t bound = WqLosslessCompressBound(length);
  FUZZ_CHECK(bound >= length, "bound %u below the length %u", bound, length);
  wqfuzz::Guarded compressed(bound);
  uint32_t written = 0xDEADBEEF;
  const uint32_t status = WqLosslessCompressBlock(bytes, length, compressed.data(), bound, &written);
  FUZZ_CHECK(status == WQLOSSLESS_OK, "compressing %u bytes into the bound %u: status %u", length, bound, status);
  FUZZ_CHECK(written <= bound, "%u bytes written for the bound %u", written, bound);
  compressed.ExpectGuardIntact("WqLosslessCompressBlock");
  if (written > 0) {
    wqfuzz::Guarded tooSmall(written - 1);
    uint32_t shortWritten = 0;
    const uint32_t shortStatus = WqLosslessCompressBlock(bytes, length, tooSmall.data(), written - 1, &shortWritten);
    FUZZ_CHECK(shortStatus == WQLOSSLESS_ERR_CAPACITY, "one byte short: status %u", shortStatus);
    tooSmall.ExpectGuardIntact("WqLosslessCompressBlock one byte short");
  }
  const Result back = Decompress(handle, compressed.data(), written, length, WQLOSSLESS_BLOCK_INFO_SIZE);
  FUZZ_CHECK(back.status == WQLOSSLESS_OK, "decompressing what was compressed: status %u", back.status);
  FUZZ_CHECK(back.output == Bytes(bytes, bytes + length), "round trip: %u bytes back of %u", back.length, length);

  FUZZ_CHECK(WqLosslessDecompressDestroy(handle) == WQLOSSLESS_OK, "destroy");
  return 0;
}
