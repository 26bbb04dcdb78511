// The Standard MIDI File of a whole Kru stream, as `wqmd to-mid` writes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wqmd_ext.h"

namespace wqmd::cli {

// Converts the stream into mid.  The buffer starts at the library's estimate
// and grows to the size the library says it needs (compressed music can
// expand far beyond the estimate).  A damaged stream is refused
// (WQMD_ERR_CORRUPT, or the decoder's refusal of a block) unless flags hold
// WQMD_CONVERT_SALVAGE, which converts what can be read; report, when given,
// says where the damage is (see WqMDKruToMidChecked).  WQMD_OK, or the
// library's status.
uint32_t ConvertToMid(const uint8_t* data, uint32_t size, std::vector<uint8_t>* mid, uint32_t flags = 0,
                      WqMDConvertReport* report = nullptr);

// Where a damaged stream is damaged and what its conversion lost, for
// people: "damaged at byte 123 (1 event sub-block cut short ...)".
std::string DamageText(const WqMDConvertReport& report);

}  // namespace wqmd::cli
