// Names and plain-words meanings of the status codes, the lossless codec's
// included, for hosts that show them.
#pragma once

#include <cstdint>

namespace wqmd {

// "WQMD_ERR_CORRUPT", or null for a value that is not a WQMD_ status.
const char* StatusName(uint32_t status);
// "stream is corrupt", or null for a value that is not a WQMD_ status.
const char* StatusMeaning(uint32_t status);

// Never null: the meaning, or "unknown status 12345" for any other value
// (kept per thread until that thread's next unknown value).
const char* StatusText(uint32_t status);
// Never null: the name, or "unknown" for any other value.
const char* StatusNameText(uint32_t status);

}  // namespace wqmd
