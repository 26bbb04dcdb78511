// The timer that drives an event ring from the platform's timer thread, and
// the hand-over that lets the host halt its ticks: the one timer start, stop
// and halt of the player (periodic) and of every device handle (one-shot,
// each tick setting the next).
//
// Hand-over: a tick stores busy = 1 and then loads halt; the host stores
// halt = 1 and then waits while busy is 1 (all sequentially consistent).
// Either the tick sees the halt, or the host sees the tick and waits the few
// microseconds until it leaves.  The tick itself never waits.  A host flag
// of its own (a device handle's `playing`) pairs with busy the same way.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace wqmd {

struct TickTimer {
  // The event pending (one-shot: each tick stores its successor's) or
  // running (periodic); 0 for none.  It stays set while an event that could
  // not be killed may still fire.
  std::atomic<uint32_t> id;
  uint32_t period;  // the raised timer period in ms, 0 while none
  uint32_t mode;    // platform::kTimeOneShot or kTimePeriodic
  std::atomic<uint32_t> halt;
  std::atomic<uint32_t> busy;
  // Set by a tick that found the halt: a one-shot event that fired after it
  // left no successor.
  std::atomic<uint32_t> haltedTickRan;
};

// Tick side, first: false when the host has halted the ticks.  Either way
// TickLeave ends the tick, the last touch of anything the host may free.
inline bool TickEnter(TickTimer& timer) {
  timer.busy.store(1, std::memory_order_seq_cst);
  if (timer.halt.load(std::memory_order_seq_cst) == 0) return true;
  timer.haltedTickRan.store(1, std::memory_order_release);
  return false;
}

inline void TickLeave(TickTimer& timer) { timer.busy.store(0, std::memory_order_release); }

// Host side: returns once no tick runs.  The caller has set its flag (the
// halt, or a flag of its own) before, so a tick that starts later keeps out.
void WaitForTick(TickTimer& timer);

// Raises the timer period to the larger of the platform's minimum and
// minimumPeriod, and sets the event: after firstDelayMs (one period for 0),
// then every period for a periodic one.  WQMD_OK; the platform's status
// where its capabilities or the period are refused; WQMD_ERR_MM_FAILED
// when no event could be set (the period is then lowered again).
uint32_t TickTimerStart(TickTimer& timer, uint32_t minimumPeriod, uint32_t firstDelayMs, platform::TimerCallback callback,
                        uintptr_t user, uint32_t mode);

// Halts the ticks, waits for one that runs, kills the event and lowers the
// period.  False when the event could not be killed and may still fire:
// `id` keeps it for another try, and its ticks touch nothing but the
// hand-over.  A one-shot event that fired meanwhile counts as gone.
bool TickTimerStop(TickTimer& timer);

}  // namespace wqmd
