// The multimedia timer services of the Windows back end, over winmm's timer
// events and clock.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace wqmd::platform::windows {

uint32_t TimerGetDevCaps(TimeCaps* caps);
uint32_t TimerBeginPeriod(uint32_t period);
uint32_t TimerEndPeriod(uint32_t period);
// Answers the system's timer id, 0 on failure.
uint32_t TimerSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user, uint32_t mode);
// Returns only when no callback of the event runs any more, unless called
// from that event's own callback.
uint32_t TimerKillEvent(uint32_t timerId);
uint32_t TimerGetTime();

}  // namespace wqmd::platform::windows
