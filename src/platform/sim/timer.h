// The multimedia timers of the simulation: the shared timer queue over the
// virtual clock, run by Advance on the calling thread.
#pragma once

#include <cstdint>

#include "platform/core/timer_service.h"

namespace wqmd::platform::sim {

// The simulation's timer part.
core::TimerService& Timers();

// Moves the clock ms milliseconds, one at a time; after each step runs every
// event due, in order of due time and then of creation.
void Advance(uint32_t ms);
// Sets the virtual time; pending events keep the time they still have to wait.
void SetClock(uint32_t ms);

void SetTimerMinPeriod(uint32_t ms);
// Events scheduled now, and timeBeginPeriod minus timeEndPeriod.
uint32_t ActiveTimers();
int32_t PeriodBalance();

}  // namespace wqmd::platform::sim
