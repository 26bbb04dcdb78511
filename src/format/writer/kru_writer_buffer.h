// The Kru writer into a caller's buffer: the whole stream is written in
// memory first and copied only when it fits, so that a buffer too small is
// never written past its capacity and the caller learns the size needed.
#pragma once

#include <cstdint>

#include "format/writer/kru_writer.h"

namespace wqmd {

// A size that every stream written from an SMF of smfLength bytes fits
// into, held at the largest 32-bit value.  Each SMF event of n bytes becomes
// at most 5 n bytes of sub-block data (its delta takes no more groups than
// the file's, its message gains at most the status byte that running status
// left out, and it may bring a tempo entry and the start of an event
// sub-block); the records and the codec's worst expansion add less than a
// fifth of that again, and the stream's header and end a fixed amount.
uint32_t KruWriteBound(uint32_t smfLength);

// The result of a write into a buffer.
struct KruBufferWrite {
  uint32_t size = 0;            // the stream's size, also when it did not fit
  KruWriterReport report;
  const char* problem = "";     // why the file was refused, never null
};

// WQMD_OK with the stream in out[0, size); WQMD_ERR_OUTPUT_FULL when size
// exceeds capacity (nothing is written); WQMD_ERR_BAD_PARAM for an SMF that
// cannot be read or two events further apart than a delta can say;
// WQMD_ERR_INEXACT for a stream that misses the 1 ms promise on either clock
// without options.inexact (nothing written, the report filled in);
// WQMD_ERR_BAD_COMPRESSION when the codec refuses a block;
// WQMD_ERR_RECORD_TOO_BIG for a stream of 4 GB or more; WQMD_ERR_NO_MEMORY
// when the stream could not be built in memory.
uint32_t KruWriteToBuffer(const uint8_t* smf, uint32_t smfLength, const KruWriterOptions& options, uint8_t* out,
                          uint32_t capacity, KruBufferWrite* result);

}  // namespace wqmd
