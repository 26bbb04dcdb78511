/*
 * Hands out fixed system blocks and records each tracked one in a slot table, which is itself an
 * untracked block from SystemAlloc. AllocTableInit must run first: while the slots are null,
 * TrackedAlloc returns null and TrackedFree does nothing. The byte and block counts follow the
 * occupied slots until AllocTableRelease frees whatever is left.
 */
#include "frame/memory.h"

#include "platform/platform.h"
#include "wqmd.h"

namespace wqmd {

inline constexpr uint32_t kMinimumBlock = 32;

void* SystemAlloc(uint32_t size) {
  if (size < kMinimumBlock) size = kMinimumBlock;
  // Fixed blocks: they never move, and stay where they are until freed.
  return platform::GlobalAllocFixed(size);
}

void SystemFree(void* pointer) {
  if (pointer == nullptr) return;
  platform::GlobalFreeFixed(pointer);
}

// Overwrites the table without freeing what it held, so it is for a new or released one. On
// failure slots stays null and slotCount 0.
uint32_t AllocTableInit(AllocTable* table) {
  *table = AllocTable{};
  auto* slots = static_cast<AllocSlot*>(SystemAlloc(kAllocSlotCount * sizeof(AllocSlot)));
  if (slots == nullptr) return WQMD_ERR_NO_MEMORY;
  for (uint32_t i = 0; i < kAllocSlotCount; ++i) slots[i] = AllocSlot{nullptr, 0};
  table->slots = slots;
  table->slotCount = kAllocSlotCount;
  return WQMD_OK;
}

void* TrackedAlloc(AllocTable* table, uint32_t size) {
  if (table->slots == nullptr) return nullptr;
  AllocSlot* slot = nullptr;
  for (uint32_t i = 0; i < table->slotCount; ++i) {
    if (table->slots[i].pointer == nullptr) {
      slot = &table->slots[i];
      break;
    }
  }
  // A full table fails like an exhausted system, without asking it.
  if (slot == nullptr) return nullptr;
  void* pointer = SystemAlloc(size);
  if (pointer == nullptr) return nullptr;
  *slot = AllocSlot{pointer, size};
  // Counts the size asked for: a 10-byte request occupies 32 bytes but adds 10 here, and
  // TrackedFree takes the same 10 off.
  table->bytesInUse += size;
  table->blocksInUse += 1;
  if (table->bytesInUse > table->peakBytes) table->peakBytes = table->bytesInUse;
  if (table->blocksInUse > table->peakBlocks) table->peakBlocks = table->blocksInUse;
  return pointer;
}

void TrackedFree(AllocTable* table, void* pointer) {
  if (pointer == nullptr || table->slots == nullptr || table->slotCount == 0) return;
  for (uint32_t i = 0; i < table->slotCount; ++i) {
    AllocSlot& slot = table->slots[i];
    if (slot.pointer != pointer) continue;
    SystemFree(pointer);
    table->bytesInUse = slot.size > table->bytesInUse ? 0 : table->bytesInUse - slot.size;
    if (table->blocksInUse != 0) table->blocksInUse -= 1;
    slot = AllocSlot{nullptr, 0};
    return;
  }
  // Not ours: never released.
}

void AllocTableRelease(AllocTable* table) {
  if (table->slots == nullptr) return;
  for (uint32_t i = 0; i < table->slotCount; ++i) {
    if (table->slots[i].pointer != nullptr) SystemFree(table->slots[i].pointer);
  }
  // The slots go last because the loop above reads them. The null pointer makes a second release
  // return at once; the peaks are kept.
  SystemFree(table->slots);
  table->slots = nullptr;
  table->slotCount = 0;
  table->bytesInUse = 0;
  table->blocksInUse = 0;
}

}  // namespace wqmd
