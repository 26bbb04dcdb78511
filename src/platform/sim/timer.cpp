// The multimedia timers of the simulation (see timer.h): every call answers
// an injected fault first and is journaled, and so is every event that fires.
#include "platform/sim/timer.h"

#include "platform/core/immortal.h"
#include "platform/sim/state.h"

namespace wqmd::platform::sim {
namespace {

uint32_t ChangePeriod(uint32_t op, uint32_t period, int32_t change) {
  uint32_t status = kMmSysErrNoError;
  if (Failing(op, &status)) {
  } else if (period < State().timerMinPeriod || period == 0 || period > core::kTimerPeriodMax) {
    status = kTimerErrNoCanDo;
  } else {
    State().periodBalance += change;
  }
  Journal(op, period, 0, 0, status);
  return status;
}

// Runs, one after the other, every event due at the current tick.  An event
// whose firing fails by injection is taken (re-armed or removed) all the
// same, but its callback does not run.
void FireDueTimers() {
  core::TimerQueue& timers = State().timers;
  core::TimerEvent fired{};
  while (timers.TakeDue(State().ticks, &fired)) {
    uint32_t status = 0;
    const bool skip = Failing(WQSIM_TIMER_FIRE, &status);
    Journal(WQSIM_TIMER_FIRE, fired.id, 0, 0, skip ? status : 0);
    if (!skip) fired.callback(fired.id, 0, fired.user, 0, 0);
    timers.Finished();
  }
}

// The shared timer queue over the virtual clock.
class VirtualTimers final : public core::TimerService {
 public:
  uint32_t DevCaps(TimeCaps* caps) override {
    uint32_t status = kMmSysErrNoError;
    uint32_t given = 0;
    if (Failing(WQSIM_TIME_GETDEVCAPS, &status)) {
    } else if (caps == nullptr) {
      status = kTimerErrNoCanDo;
    } else {
      given = State().timerMinPeriod;
      caps->periodMin = given;
      caps->periodMax = core::kTimerPeriodMax;
    }
    Journal(WQSIM_TIME_GETDEVCAPS, given, 0, 0, status);
    return status;
  }

  uint32_t BeginPeriod(uint32_t period) override { return ChangePeriod(WQSIM_TIME_BEGINPERIOD, period, +1); }
  uint32_t EndPeriod(uint32_t period) override { return ChangePeriod(WQSIM_TIME_ENDPERIOD, period, -1); }

  uint32_t SetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user,
                      uint32_t mode) override {
    SimState& s = State();
    uint32_t id = 0;
    uint32_t ignored;
    if (Failing(WQSIM_TIME_SETEVENT, &ignored)) {
    } else if (callback != nullptr && delay >= s.timerMinPeriod && delay <= core::kTimerPeriodMax) {
      id = s.timers.Add(s.ticks, delay, mode, callback, user);
    }
    Journal(WQSIM_TIME_SETEVENT, delay, resolution, mode == kTimePeriodic ? 1 : 0, id);
    return id;
  }

  uint32_t KillEvent(uint32_t timerId) override {
    uint32_t status = kMmSysErrNoError;
    if (!Failing(WQSIM_TIME_KILLEVENT, &status) && !State().timers.Remove(timerId)) status = kMmSysErrInvalParam;
    Journal(WQSIM_TIME_KILLEVENT, timerId, 0, 0, status);
    return status;
  }

  uint32_t Time() override { return Clock(); }
};

}  // namespace

core::TimerService& Timers() { return Immortal<VirtualTimers>(); }

void Advance(uint32_t ms) {
  for (uint32_t step = 0; step < ms; ++step) {
    ++State().ticks;
    FireDueTimers();
  }
}

void SetClock(uint32_t ms) { State().clockBase = ms - static_cast<uint32_t>(State().ticks); }

void SetTimerMinPeriod(uint32_t ms) { State().timerMinPeriod = ms; }
uint32_t ActiveTimers() { return State().timers.Size(); }
int32_t PeriodBalance() { return State().periodBalance; }

}  // namespace wqmd::platform::sim
