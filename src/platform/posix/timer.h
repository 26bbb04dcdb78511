// The multimedia timers of the POSIX back end: one dedicated thread over the
// monotonic clock that runs periodic and one-shot events at absolute
// deadlines.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace wqmd::platform::posix {

// Answers the event id, 0 when the arguments are refused.
uint32_t TimerSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user, uint32_t mode);
// Returns only when no callback of the event runs any more, unless called
// from that event's own callback.  0, or 11 for an id that is not scheduled.
uint32_t TimerKillEvent(uint32_t timerId);
uint32_t TimerGetDevCaps(TimeCaps* caps);
uint32_t TimerBeginPeriod(uint32_t period);
uint32_t TimerEndPeriod(uint32_t period);

// For tests: events scheduled now, and timeBeginPeriod minus timeEndPeriod.
uint32_t TimerActiveEvents();
// Timer events set since the process began, one for each one-shot call.
uint32_t TimerEventsMade();
int32_t TimerPeriodBalance();

}  // namespace wqmd::platform::posix
