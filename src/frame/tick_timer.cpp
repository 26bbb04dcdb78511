// Starting and stopping the timer that drives an event ring, and the host's
// wait in the halt hand-over.
#include "frame/tick_timer.h"

#include <algorithm>
#include <thread>

#include "wqmd.h"

namespace wqmd {

void WaitForTick(TickTimer& timer) {
  while (timer.busy.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

uint32_t TickTimerStart(TickTimer& timer, uint32_t minimumPeriod, uint32_t firstDelayMs, platform::TimerCallback callback,
                        uintptr_t user, uint32_t mode) {
  platform::TimeCaps caps{};
  uint32_t status = platform::timeGetDevCaps(&caps);
  if (status != platform::kMmSysErrNoError) return status;
  const uint32_t period = std::max(caps.periodMin, minimumPeriod);
  status = platform::timeBeginPeriod(period);
  if (status != platform::kMmSysErrNoError) return status;
  timer.period = period;
  timer.mode = mode;

  timer.haltedTickRan.store(0, std::memory_order_relaxed);
  timer.halt.store(0, std::memory_order_seq_cst);
  const uint32_t id = platform::timeSetEvent(firstDelayMs != 0 ? firstDelayMs : period, period, callback, user, mode);
  if (id == 0) {
    platform::timeEndPeriod(period);
    timer.period = 0;
    return WQMD_ERR_MM_FAILED;
  }
  // A one-shot event may already have fired and stored its successor's id;
  // that one is the event pending now.
  uint32_t none = 0;
  timer.id.compare_exchange_strong(none, id, std::memory_order_acq_rel);
  return WQMD_OK;
}

bool TickTimerStop(TickTimer& timer) {
  // Halted first, so that an event the kill cannot end leaves everything
  // alone; the wait lets a tick that started before the halt finish.  After
  // it no tick sets another event, so `id` names the last one.
  timer.halt.store(1, std::memory_order_seq_cst);
  WaitForTick(timer);
  const uint32_t id = timer.id.load(std::memory_order_acquire);
  bool gone = id == 0 || platform::KillTimerEvent(id);
  if (gone) {
    timer.id.store(0, std::memory_order_relaxed);
  } else if (timer.mode == platform::kTimeOneShot) {
    // The kill also fails for a one-shot event that has fired meanwhile;
    // its tick saw the halt and said so before it left.
    WaitForTick(timer);
    gone = timer.haltedTickRan.load(std::memory_order_acquire) != 0;
  }
  if (timer.period != 0) {
    platform::timeEndPeriod(timer.period);
    timer.period = 0;
  }
  return gone;
}

}  // namespace wqmd
