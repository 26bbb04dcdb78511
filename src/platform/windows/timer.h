// The multimedia timers of the Windows back end, over winmm's timer events
// and clock.
#pragma once

#include "platform/core/timer_service.h"

namespace wqmd::platform::windows {

// The timers: the back end's timer part.
core::TimerService& Timers();

}  // namespace wqmd::platform::windows
