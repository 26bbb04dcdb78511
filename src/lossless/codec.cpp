// Placeholder until the codec lands: every call refuses.
#include "wqlossless.h"

extern "C" {
uint32_t WqLosslessDecompressCreate(uint32_t* handleOut) {
  if (handleOut) *handleOut = 0;
  return WQLOSSLESS_ERR_NO_HANDLES;
}
uint32_t WqLosslessDecompressReset(uint32_t) { return WQLOSSLESS_ERR_BAD_HANDLE; }
uint32_t WqLosslessDecompressBlock(uint32_t, const void*, uint32_t, void*, uint32_t, void*) {
  return WQLOSSLESS_ERR_BAD_HANDLE;
}
uint32_t WqLosslessDecompressDestroy(uint32_t) { return WQLOSSLESS_ERR_BAD_HANDLE; }
uint32_t WqLosslessCompressBound(uint32_t sourceLength) { return sourceLength + 64; }
uint32_t WqLosslessCompressBlock(const void*, uint32_t, void*, uint32_t, uint32_t* lengthOut) {
  if (lengthOut) *lengthOut = 0;
  return WQLOSSLESS_ERR_MALFORMED;
}
}
