// The lossless codec's music method: decoding any bytes behind its tag byte
// writes nothing past the capacity and answers a codec status or a length
// within it, the same bytes whatever room beyond them; sub-block data that
// the method takes decodes back to itself, and a damaged copy of what it
// made gives a status or a length within the capacity, never more.
//
// Input: 4 control bytes (capacity, a byte to damage and how), then the data.
#include <cstring>

#include "fuzz_support.h"

namespace {

using wqfuzz::Bytes;

constexpr uint8_t kMusicTag = 0x88;

struct Result {
  uint32_t status;
  Bytes output;
};

Result Decompress(uint32_t handle, const Bytes& source, uint32_t capacity) {
  wqfuzz::Guarded destination(capacity);
  uint8_t info[WQLOSSLESS_BLOCK_INFO_SIZE] = {WQLOSSLESS_BLOCK_INFO_SIZE};
  FUZZ_CHECK(WqLosslessDecompressReset(handle) == WQLOSSLESS_OK, "reset");
  const uint32_t status = WqLosslessDecompressBlock(handle, source.data(), static_cast<uint32_t>(source.size()),
                                                    destination.data(), capacity, info);
  destination.ExpectGuardIntact("WqLosslessDecompressBlock");
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | info[WQLOSSLESS_BLOCK_INFO_OUTPUT_LENGTH + i];
  FUZZ_CHECK(length <= capacity, "output length %u for a capacity of %u", length, capacity);
  if (status != WQLOSSLESS_OK) {
    FUZZ_CHECK((status & 0xFFFF0000u) == 0x574C0000u, "status %x is not the codec's", status);
    FUZZ_CHECK(length == 0, "a refusal (%x) with an output length of %u", status, length);
    return {status, {}};
  }
  return {status, destination.Prefix(length)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return -1;
  wqfuzz::Control control(data, size, 4);
  const uint32_t capacity = control.U16() % 8192;
  const uint8_t at = control.Byte();
  const uint8_t flip = control.Byte();
  const Bytes bytes(control.rest(), control.rest() + control.restSize());

  uint32_t handle = 0;
  FUZZ_CHECK(WqLosslessDecompressCreate(&handle) == WQLOSSLESS_OK, "create");

  // The bytes as a block of the method.
  Bytes tagged(bytes);
  if (!tagged.empty()) tagged[0] = kMusicTag;
  const Result first = Decompress(handle, tagged, capacity);
  if (first.status == WQLOSSLESS_OK) {
    const Result roomy = Decompress(handle, tagged, capacity + 5000);
    FUZZ_CHECK(roomy.status == WQLOSSLESS_OK && roomy.output == first.output, "more room changed the result");
  }

  // The bytes as sub-block data.
  Bytes coded(WqLosslessCompressBound(static_cast<uint32_t>(bytes.size())));
  uint32_t length = 0;
  const uint32_t status = WqLosslessCompressBlockMethod(WQLOSSLESS_METHOD_MUSIC, bytes.data(),
                                                        static_cast<uint32_t>(bytes.size()), coded.data(),
                                                        static_cast<uint32_t>(coded.size()), &length);
  if (status == WQLOSSLESS_OK) {
    coded.resize(length);
    FUZZ_CHECK(length >= 1 && coded[0] == kMusicTag, "a music block of %u bytes without its tag", length);
    const Result back = Decompress(handle, coded, static_cast<uint32_t>(bytes.size()));
    FUZZ_CHECK(back.status == WQLOSSLESS_OK && back.output == bytes, "round trip: status %x", back.status);
    if (length > 1) {
      coded[1 + at % (length - 1)] ^= static_cast<uint8_t>(flip | 1);
      Decompress(handle, coded, capacity);
    }
  } else {
    FUZZ_CHECK(status == WQLOSSLESS_ERR_NOT_MUSIC, "compressing: status %x", status);
  }

  FUZZ_CHECK(WqLosslessDecompressDestroy(handle) == WQLOSSLESS_OK, "destroy");
  return 0;
}
