// The multimedia timers of the web back end.  A page has no timer thread:
// the events run when the page calls the pump, from a steady source (an
// audio worklet's render quanta, a worker), on the page's own thread, so a
// callback never runs beside a host call.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace wqmd::platform::web {

// Answers the event id, 0 when the arguments are refused; the first
// deadline is delay milliseconds after nowMs.
uint32_t TimerSetEvent(uint32_t delay, TimerCallback callback, uintptr_t user, uint32_t mode, uint64_t nowMs);
// 0, or 11 for an id that is not scheduled.  Nothing runs beside the caller,
// so there is never a running callback to wait for.
uint32_t TimerKillEvent(uint32_t timerId);
uint32_t TimerGetDevCaps(TimeCaps* caps);
uint32_t TimerBeginPeriod(uint32_t period);
uint32_t TimerEndPeriod(uint32_t period);

// Runs every event due at nowMs, in order of due time and then of creation.
void PumpTimers(uint64_t nowMs);
uint32_t TimerActiveEvents();

}  // namespace wqmd::platform::web
