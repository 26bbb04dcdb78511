// TimerTick, the timer's side of the player's ring of four event buffers
// (frame/event_ring.h; the feeder fills them on the host thread), and the
// NoteMap of sounding notes.
#pragma once

#include <cstdint>

namespace wqmd {

// Bit n of entry k is set while key k sounds on channel n.  Written only by
// TimerTick, read by the feeder; both go through std::atomic_ref<uint16_t>.
struct NoteMap {
  uint16_t keys[128];
};

// Applies a message to a note map held as 128 channel masks: a note-on with a
// velocity sets the channel's bit of the key, a note-on with velocity 0 or a
// note-off clears it; other messages change nothing.
void TrackNote(uint16_t* keys, uint32_t message);

void TimerTick(uint32_t timerId, uint32_t message, uintptr_t user, uintptr_t dw1, uintptr_t dw2);

}  // namespace wqmd
