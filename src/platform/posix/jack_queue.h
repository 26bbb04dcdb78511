// The short messages on their way from the senders to a JACK output's
// process callback: a fixed ring of one producer and one consumer, so that
// the real-time thread never blocks or allocates.  Each message carries the
// frame time at which it was sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace wqmd::platform::posix {

struct StampedMessage {
  uint32_t message = 0;
  uint32_t frame = 0;  // jack_frame_time when it was sent
};

template <size_t kCapacity>
class JackQueue {
  static_assert((kCapacity & (kCapacity - 1)) == 0, "the capacity is a power of two");

 public:
  // The producer's side (one thread at a time): false when the ring is full.
  bool Push(StampedMessage item) {
    const uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kCapacity) return false;
    slots_[tail & (kCapacity - 1)] = item;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // The consumer's side: the oldest message without taking it, else false.
  bool Peek(StampedMessage* item) const {
    const uint64_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    *item = slots_[head & (kCapacity - 1)];
    return true;
  }
  void Pop() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Messages pushed and taken since the start, for either side to compare.
  uint64_t Pushed() const { return tail_.load(std::memory_order_acquire); }
  uint64_t Taken() const { return head_.load(std::memory_order_acquire); }

 private:
  StampedMessage slots_[kCapacity];
  alignas(64) std::atomic<uint64_t> head_{0};  // next to take
  alignas(64) std::atomic<uint64_t> tail_{0};  // next to fill
};

}  // namespace wqmd::platform::posix
