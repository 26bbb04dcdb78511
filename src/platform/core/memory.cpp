// The C heap of the back ends and the watcher of freed blocks (see memory.h).
#include "platform/core/memory.h"

#include <atomic>
#include <cstdlib>

namespace wqmd::platform::core {
namespace {

std::atomic<FreeWatcher> watcher{nullptr};

}  // namespace

void WatchFrees(FreeWatcher installed) { watcher.store(installed, std::memory_order_release); }

void ReportFree(void* block) {
  if (FreeWatcher installed = watcher.load(std::memory_order_acquire)) installed(block);
}

void* HeapAllocate(uint32_t size) { return std::malloc(size); }

void HeapFree(void* block) {
  ReportFree(block);
  std::free(block);
}

}  // namespace wqmd::platform::core
