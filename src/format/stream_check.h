// A whole Kru file looked over before a host hands it on: the file header,
// the records by type, whether the music is compressed, and whether the
// stream was cut short inside its last record.
#pragma once

#include <cstdint>

#include "wqmd_ext.h"

namespace wqmd {

using KruCheck = WqMDKruCheck;

// WQMD_OK with the check filled in, or WQMD_ERR_BAD_PARAM when the bytes do
// not begin with a Kru file header of version 3 or 4 (looksLikeSmf and
// version say what they begin with then).  bytes may be null only with a
// length of 0.
uint32_t CheckKru(const uint8_t* bytes, uint32_t length, KruCheck* check);

}  // namespace wqmd
