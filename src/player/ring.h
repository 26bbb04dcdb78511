// TimerTick, the timer's side of the player's ring of four event buffers
// (frame/event_ring.h; the feeder fills them on the host thread), and the
// NoteMap of sounding notes.
#pragma once

#include <cstdint>

#include "platform/core/sounding_notes.h"

namespace wqmd {

// The platform's map of sounding notes, plain data that the engine's
// zero-filled records hold: the player's own map is written only by
// TimerTick and read by the feeder.
using NoteMap = platform::SoundingNotes;

void TimerTick(uint32_t timerId, uint32_t message, uintptr_t user, uintptr_t dw1, uintptr_t dw2);

}  // namespace wqmd
