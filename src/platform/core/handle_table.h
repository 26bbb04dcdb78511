// The table of open handles that every back end gives its MIDI outputs: a
// handle is the slot number plus 1 in the low byte and the slot's generation
// above it, so that a handle that was closed stays invalid when its slot is
// used again.  Reserve, Publish, Cancel and Release may run on several
// threads at once; Find takes no lock and runs beside all of them (the timer
// thread sends through it while a host thread opens or closes).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace wqmd::platform::core {

template <typename T, uint32_t kSlots>
class HandleTable {
  static_assert(kSlots > 0 && kSlots < 0xFF, "the slot number fills the low byte of a handle");

 public:
  static constexpr uint32_t kNone = kSlots;

  // Takes a free slot and holds it until Publish or Cancel; kNone when every
  // slot is taken.
  uint32_t Reserve() {
    for (uint32_t index = 0; index < kSlots; ++index) {
      uint32_t free = 0;
      if (slots_[index].handle.compare_exchange_strong(free, kReserved, std::memory_order_acquire)) return index;
    }
    return kNone;
  }

  // Gives a reserved slot back unused.
  void Cancel(uint32_t index) { slots_[index].handle.store(0, std::memory_order_release); }

  // Opens a reserved slot on value under a new generation; answers the handle.
  uint32_t Publish(uint32_t index, T value) {
    Slot& slot = slots_[index];
    slot.generation = (slot.generation + 1) & 0xFFFFFF;
    const uint32_t handle = (slot.generation << 8) | (index + 1);
    slot.value.store(value, std::memory_order_release);
    slot.handle.store(handle, std::memory_order_release);
    return handle;
  }

  // What an open handle stands for; T{} for any other number.
  T Find(uint32_t handle) const {
    const Slot* slot = SlotOf(handle);
    return slot != nullptr ? slot->value.load(std::memory_order_acquire) : T{};
  }

  bool IsOpen(uint32_t handle) const { return SlotOf(handle) != nullptr; }

  // Closes handle; answers what it stood for, T{} when it was not open.  The
  // slot stays taken until its value is cleared, so that an open meanwhile
  // never finds it half closed.
  T Release(uint32_t handle) {
    Slot* slot = const_cast<Slot*>(SlotOf(handle));
    if (slot == nullptr) return T{};
    uint32_t open = handle;
    if (!slot->handle.compare_exchange_strong(open, kReserved, std::memory_order_acq_rel)) return T{};
    const T value = slot->value.load(std::memory_order_relaxed);
    slot->value.store(T{}, std::memory_order_release);
    slot->handle.store(0, std::memory_order_release);
    return value;
  }

  // True when no handle is open (nor being opened).
  bool Empty() const {
    for (const Slot& slot : slots_) {
      if (slot.handle.load(std::memory_order_acquire) != 0) return false;
    }
    return true;
  }

 private:
  static constexpr uint32_t kReserved = 0xFFFFFFFFu;  // never a handle: its low byte is no slot

  struct Slot {
    std::atomic<uint32_t> handle{0};  // 0 free, kReserved, or the handle open now
    std::atomic<T> value{};
    uint32_t generation = 0;          // written only by the thread that holds the slot reserved
  };

  const Slot* SlotOf(uint32_t handle) const {
    const uint32_t index = (handle & 0xFF) - 1;
    if (handle == 0 || handle == kReserved || index >= kSlots) return nullptr;
    const Slot& slot = slots_[index];
    return slot.handle.load(std::memory_order_acquire) == handle ? &slot : nullptr;
  }

  std::array<Slot, kSlots> slots_{};
};

}  // namespace wqmd::platform::core
