// The multimedia timers of the web back end.  A page has no timer thread:
// the events run when the page calls the pump, from a steady source (an
// audio worklet's render quanta, a worker), on the page's own thread, so a
// callback never runs beside a host call and a kill never has a running
// callback to wait for.
#pragma once

#include <cstdint>

#include "platform/core/timer_queue.h"
#include "platform/core/timer_service.h"

namespace wqmd::platform::web {

// The shared timer queue over a millisecond clock (the page's, or a test's):
// the back end's timer part.
class PumpedTimers final : public core::TimerService {
 public:
  using Clock = uint64_t (*)();
  explicit PumpedTimers(Clock now) : now_(now) {}

  // The pump runs as often as its source allows, whatever resolution or
  // period is asked for.
  uint32_t SetEvent(uint32_t delay, uint32_t, TimerCallback callback, uintptr_t user, uint32_t mode) override {
    if (callback == nullptr || !core::TimerPeriodGranted(delay)) return 0;
    return queue_.Add(now_(), delay, mode, callback, user);
  }
  uint32_t KillEvent(uint32_t timerId) override {
    return queue_.Remove(timerId) ? kMmSysErrNoError : kMmSysErrInvalParam;
  }
  uint32_t DevCaps(TimeCaps* caps) override { return core::TimerQueueCaps(caps); }
  uint32_t BeginPeriod(uint32_t period) override {
    return core::TimerPeriodGranted(period) ? kMmSysErrNoError : kTimerErrNoCanDo;
  }
  uint32_t EndPeriod(uint32_t period) override { return BeginPeriod(period); }
  uint32_t Time() override { return static_cast<uint32_t>(now_()); }

  // Runs every event due now, in order of due time and then of creation.
  void Pump();
  uint32_t ActiveEvents() const { return queue_.Size(); }

 private:
  const Clock now_;
  core::TimerQueue queue_;
};

}  // namespace wqmd::platform::web
