// The Standard MIDI File of a whole Kru stream, as `wqmd to-mid` writes it.
#pragma once

#include <cstdint>
#include <vector>

namespace wqmd::cli {

// Converts the stream into mid.  The buffer starts at the library's estimate
// and grows to the size the library says it needs (compressed music can
// expand far beyond the estimate).  WQMD_OK, or the library's status.
uint32_t ConvertToMid(const uint8_t* data, uint32_t size, std::vector<uint8_t>* mid);

}  // namespace wqmd::cli
