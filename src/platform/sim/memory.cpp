// Global memory of the simulation (see memory.h).  The count of live blocks
// hears of every free through the core's watcher, which is installed when
// the first block is handed out: a block may be freed after the back end was
// switched.  The system back end's timer thread may free too, hence the lock.
#include "platform/sim/memory.h"

#include <mutex>
#include <unordered_set>

#include "platform/core/immortal.h"
#include "platform/core/memory.h"
#include "platform/sim/state.h"

namespace wqmd::platform::sim {
namespace {

struct LiveBlocks {
  std::mutex lock;
  std::unordered_set<void*> blocks;
};

LiveBlocks& Live() { return Immortal<LiveBlocks>(); }

void ForgetBlock(void* block) {
  std::lock_guard<std::mutex> guard(Live().lock);
  Live().blocks.erase(block);
}

}  // namespace

void* GlobalAllocFixed(uint32_t size) {
  SimState& s = State();
  uint32_t ignored;
  bool refuse = Failing(WQSIM_SYSTEM_ALLOC, &ignored);
  if (!refuse && s.allocFailSizeCount != 0 && size == s.allocFailSize) {
    --s.allocFailSizeCount;
    refuse = true;
  }
  if (!refuse && s.allocFailCount != 0) {
    if (s.allocSkip != 0) {
      --s.allocSkip;
    } else {
      --s.allocFailCount;
      refuse = true;
    }
  }
  void* block = refuse ? nullptr : core::HeapAllocate(size);
  if (block != nullptr) {
    core::WatchFrees(&ForgetBlock);
    std::lock_guard<std::mutex> guard(Live().lock);
    Live().blocks.insert(block);
  }
  Journal(WQSIM_SYSTEM_ALLOC, size, 0, 0, block != nullptr ? 1 : 0);
  return block;
}

void GlobalFreeFixed(void* block) {
  uint32_t ignored;
  if (!Failing(WQSIM_SYSTEM_FREE, &ignored) && block != nullptr) core::HeapFree(block);
  Journal(WQSIM_SYSTEM_FREE, 0, 0, 0, 0);
}

uint32_t LiveAllocations() {
  std::lock_guard<std::mutex> guard(Live().lock);
  return static_cast<uint32_t>(Live().blocks.size());
}

void FailAlloc(uint32_t skip, uint32_t count) {
  State().allocSkip = skip;
  State().allocFailCount = count;
}

void FailAllocSize(uint32_t size, uint32_t count) {
  State().allocFailSize = size;
  State().allocFailSizeCount = count;
}

}  // namespace wqmd::platform::sim
