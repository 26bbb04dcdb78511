// The ring of four event buffers shared by the feeder (host thread) and
// TimerTick (timer thread), and the NoteMap of sounding notes.
#pragma once

#include <cstdint>

namespace wqmd {

// Bit n of entry k is set while key k sounds on channel n.  Written only by
// TimerTick, read by the feeder; both go through std::atomic_ref<uint16_t>.
struct NoteMap {
  uint16_t keys[128];
};

void TimerTick(uint32_t timerId, uint32_t message, uintptr_t user, uintptr_t dw1, uintptr_t dw2);

}  // namespace wqmd
