// The multimedia timers of the web back end: the shared timer queue over the
// page's millisecond clock, run by the pump on the page's own thread.
#include "platform/web/timer.h"

#include "platform/core/immortal.h"
#include "platform/core/timer_queue.h"

namespace wqmd::platform::web {
namespace {

core::TimerQueue& Queue() { return Immortal<core::TimerQueue>(); }

}  // namespace

uint32_t TimerSetEvent(uint32_t delay, TimerCallback callback, uintptr_t user, uint32_t mode, uint64_t nowMs) {
  if (callback == nullptr || !core::TimerPeriodGranted(delay)) return 0;
  return Queue().Add(nowMs, delay, mode, callback, user);
}

uint32_t TimerKillEvent(uint32_t timerId) {
  return Queue().Remove(timerId) ? kMmSysErrNoError : kMmSysErrInvalParam;
}

uint32_t TimerGetDevCaps(TimeCaps* caps) { return core::TimerQueueCaps(caps); }

// The pump runs as often as its source allows, whatever period is asked for.
uint32_t TimerBeginPeriod(uint32_t period) {
  return core::TimerPeriodGranted(period) ? kMmSysErrNoError : kTimerErrNoCanDo;
}

uint32_t TimerEndPeriod(uint32_t period) { return TimerBeginPeriod(period); }

void PumpTimers(uint64_t nowMs) {
  // A callback may kill or schedule events, so the next one is looked up
  // afresh each time.  New one-shots are due at least a millisecond ahead
  // and periodic events move past now, so the loop ends.
  core::TimerQueue& queue = Queue();
  core::TimerEvent fired{};
  while (queue.TakeDue(nowMs, &fired)) {
    fired.callback(fired.id, 0, fired.user, 0, 0);
    queue.Finished();
  }
}

uint32_t TimerActiveEvents() { return Queue().Size(); }

}  // namespace wqmd::platform::web
