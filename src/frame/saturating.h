// Sums and counts of milliseconds that stop at the largest 32-bit value
// rather than wrapping, so that a long stream reports its end, not a small
// time.
#pragma once

#include <cstdint>

namespace wqmd {

constexpr uint32_t AddSaturating(uint32_t a, uint32_t b) { return b > UINT32_MAX - a ? UINT32_MAX : a + b; }
constexpr uint32_t SaturateToU32(uint64_t value) {
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

}  // namespace wqmd
