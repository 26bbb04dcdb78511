// Global memory of the simulation: blocks from the C heap, refused by
// injection, and counted until they are freed, across activations and by
// whichever back end frees them.
#pragma once

#include <cstdint>

namespace wqmd::platform::sim {

void* GlobalAllocFixed(uint32_t size);
void GlobalFreeFixed(void* block);
// Blocks handed out and not yet freed.
uint32_t LiveAllocations();

// After skip good allocations, count fail.
void FailAlloc(uint32_t skip, uint32_t count);
// The next count allocations of that size (as asked of the system) fail.
void FailAllocSize(uint32_t size, uint32_t count);

}  // namespace wqmd::platform::sim
