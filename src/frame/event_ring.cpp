// The host side of the event ring: handing a filled buffer over, emptying
// and restarting the ring.
#include "frame/event_ring.h"

namespace wqmd {

void RingHandOver(EventRing& ring) {
  ring.buffers[ring.fillIndex].full.store(1, std::memory_order_release);
  ++ring.buffersFilled;
  ring.fillIndex = RingNextIndex(ring, ring.fillIndex);
}

void RingEmpty(EventRing& ring) {
  for (uint32_t i = 0; i < ring.size; ++i) {
    ring.buffers[i].full.store(0, std::memory_order_relaxed);
    ring.buffers[i].count = 0;
  }
  ring.playIndex = 0;
  ring.eventIndex = 0;
  ring.fillIndex = 0;
}

void RingRestart(EventRing& ring, uint32_t dueTime) {
  RingEmpty(ring);
  ring.playedTime.store(0, std::memory_order_relaxed);
  ring.buffersPlayed.store(0, std::memory_order_relaxed);
  ring.buffersFilled = 0;
  ring.dueTime = dueTime;
}

}  // namespace wqmd
