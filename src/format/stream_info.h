// Playing-time measurement of a whole stream held by the host.
#pragma once

#include <cstdint>

namespace wqmd {

struct AllocTable;

uint32_t StreamInfoMeasure(AllocTable* memory, const uint8_t* data, uint32_t length, uint32_t* durationOut);

}  // namespace wqmd
