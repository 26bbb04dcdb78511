// Tracked memory: the engine's working blocks go through the AllocTable so
// that freeing needs no size, unknown pointers are never released, and
// shut-down frees every live block in one sweep.
#pragma once

#include <cstdint>

namespace wqmd {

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

uint32_t AllocTableInit(AllocTable* table);
void* TrackedAlloc(AllocTable* table, uint32_t size);
void TrackedFree(AllocTable* table, void* pointer);
void AllocTableRelease(AllocTable* table);

// The engine's one large scratch block for a record on its way into the
// store or the converter.
struct WorkBuffer {
  uint8_t* data;
  uint32_t size;
};

}  // namespace wqmd
