// The multimedia timers of the POSIX back end: one dedicated thread over the
// monotonic clock that runs periodic and one-shot events at absolute
// deadlines.
#pragma once

#include <cstdint>

#include "platform/core/timer_service.h"

namespace wqmd::platform::posix {

// The timers: the back end's timer part.
core::TimerService& Timers();

// For tests: events scheduled now, and timeBeginPeriod minus timeEndPeriod.
uint32_t TimerActiveEvents();
// Timer events set since the process began, one for each one-shot call.
uint32_t TimerEventsMade();
int32_t TimerPeriodBalance();

}  // namespace wqmd::platform::posix
