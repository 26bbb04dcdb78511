// The timer part of a back end: the multimedia timer services of
// platform.h, which the dispatcher calls on the active back end's part with
// one indirect call (the timer thread reaches the clock through it too).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace wqmd::platform::core {

class TimerService {
 public:
  virtual uint32_t DevCaps(TimeCaps* caps) = 0;
  virtual uint32_t BeginPeriod(uint32_t period) = 0;
  virtual uint32_t EndPeriod(uint32_t period) = 0;
  // Answers the event id, 0 when the arguments are refused.
  virtual uint32_t SetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user,
                            uint32_t mode) = 0;
  // Returns only when no callback of the event runs any more, unless called
  // from that event's own callback.
  virtual uint32_t KillEvent(uint32_t timerId) = 0;
  // Milliseconds, wrapping at 2^32.
  virtual uint32_t Time() = 0;

 protected:
  // Parts live as long as their back end, which is never destroyed.
  ~TimerService() = default;
};

}  // namespace wqmd::platform::core
