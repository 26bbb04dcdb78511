// Tracked memory: the engine's working blocks go through the AllocTable so
// that freeing needs no size, unknown pointers are never released, and
// shut-down frees every live block in one sweep.
#pragma once

#include <cstdint>

namespace wqmd {

struct EngineContext;

inline constexpr uint32_t kAllocSlotCount = 200;

struct AllocSlot {
  void* pointer;  // null for a free slot
  uint32_t size;  // the size asked for (not the raised size)
};

struct AllocTable {
  uint32_t slotCount;
  AllocSlot* slots;
  uint32_t bytesInUse;
  uint32_t blocksInUse;
  uint32_t peakBytes;
  uint32_t peakBlocks;
};

// Untracked system memory; sizes below 32 are raised to 32.
void* SystemAlloc(uint32_t size);
void SystemFree(void* pointer);

uint32_t AllocTableInit(EngineContext* engine);
void* TrackedAlloc(EngineContext* engine, uint32_t size);
void TrackedFree(EngineContext* engine, void* pointer);
void AllocTableRelease(EngineContext* engine);

}  // namespace wqmd
