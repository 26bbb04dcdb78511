// The monotonic clock of the POSIX back end, in nanoseconds, and the
// millisecond value that timeGetTime answers for it.
#pragma once

#include <time.h>

#include <cstdint>

namespace wqmd::platform::posix {

inline uint64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// Milliseconds of the monotonic clock, wrapping at 2^32.
inline uint32_t MillisecondsOf(uint64_t ns) { return static_cast<uint32_t>(ns / 1000000u); }

}  // namespace wqmd::platform::posix
