// Names and plain-words meanings of the status codes, for hosts that show them.
#pragma once

#include <cstdint>

namespace wqmd {

// "WQMD_ERR_CORRUPT", or null for a value that is not a WQMD_ status.
const char* StatusName(uint32_t status);
// "stream is corrupt", or null for a value that is not a WQMD_ status.
const char* StatusMeaning(uint32_t status);

}  // namespace wqmd
