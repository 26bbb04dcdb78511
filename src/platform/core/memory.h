// Global memory of the back ends that take it from the C heap, and the
// watcher that hears of every block a back end frees.  The simulation counts
// the blocks it hands out until they are freed, also when the system back end
// frees them after a switch: it installs itself as the watcher when it hands
// out its first block, and no back end needs to know of it.
#pragma once

#include <cstdint>

namespace wqmd::platform::core {

using FreeWatcher = void (*)(void* block);

// Installs the one watcher; null removes it.
void WatchFrees(FreeWatcher watcher);
// Tells the watcher that block is being freed.
void ReportFree(void* block);

// A block of at least size bytes from the C heap, null when refused.
void* HeapAllocate(uint32_t size);
// Reports the block to the watcher, then gives it back to the C heap.
void HeapFree(void* block);

}  // namespace wqmd::platform::core
