// The multimedia timers of the Windows back end: winmm's timer events, each
// reached through a slot whose arming count tells a late call of a killed
// event from the event now in the slot.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>

#include "platform/core/immortal.h"
#include "platform/windows/system_backend.h"
#include "platform/windows/timer.h"

namespace wqmd::platform {
namespace {

inline constexpr uint32_t kTimerSlots = 64;

// Timer events: the system calls TimerTrampoline with the slot number and
// the slot's arming count, which calls the engine's callback with the
// system's timer id.  The count, not the id, tells whose event it is: the
// system may call before timeSetEvent has returned the id.
inline constexpr UINT kPending = UINT_MAX;  // armed, timeSetEvent not yet returned

struct TimerSlot {
  std::atomic<UINT> timerId{0};         // 0 free, kPending, or the system's id
  std::atomic<uint32_t> armed{0};       // arming count of the event now in the slot
  TimerCallback callback = nullptr;
  uintptr_t user = 0;
  UINT mode = 0;
  std::atomic<UINT> runningId{0};       // the event whose callback runs now
  std::atomic<DWORD> runningThread{0};  // and the thread it runs on
};

TimerSlot timers[kTimerSlots];
SRWLOCK timerLock = SRWLOCK_INIT;

}  // namespace

void CALLBACK TimerTrampoline(UINT timerId, UINT, DWORD_PTR cookie, DWORD_PTR, DWORD_PTR) {
  TimerSlot& slot = timers[cookie % kTimerSlots];
  const auto arming = static_cast<uint32_t>(cookie / kTimerSlots);
  // Marked running before the check, so that a kill that cleared the slot
  // either stops this call here or waits for it.
  slot.runningThread.store(GetCurrentThreadId(), std::memory_order_release);
  slot.runningId.store(timerId, std::memory_order_seq_cst);
  UINT current = slot.timerId.load(std::memory_order_seq_cst);
  const bool live = (current == timerId || current == kPending) &&
                    slot.armed.load(std::memory_order_seq_cst) == arming;
  // A one-shot event is gone before its callback runs, so the callback may
  // schedule its successor into the same slot.  Early, the slot is freed
  // here and TimeSetEvent leaves it free.
  if (live && slot.mode == TIME_ONESHOT) {
    while (!slot.timerId.compare_exchange_strong(current, 0)) {
      // TimeSetEvent may have stored the id meanwhile: still this event.
      // Anything else means it was killed.
      if (current != timerId) {
        current = 0;
        break;
      }
    }
  }
  if (live && current != 0) slot.callback(timerId, 0, slot.user, 0, 0);
  slot.runningId.store(0, std::memory_order_release);
  slot.runningThread.store(0, std::memory_order_release);
}

namespace windows {
namespace {

// winmm's timer events through the slots.
class WinmmTimers final : public core::TimerService {
 public:
  uint32_t DevCaps(TimeCaps* caps) override {
    if (caps == nullptr) return TIMERR_NOCANDO;
    TIMECAPS system{};
    MMRESULT result = ::timeGetDevCaps(&system, sizeof system);
    if (result == MMSYSERR_NOERROR) {
      caps->periodMin = system.wPeriodMin;
      caps->periodMax = system.wPeriodMax;
    }
    return result;
  }

  uint32_t BeginPeriod(uint32_t period) override { return ::timeBeginPeriod(period); }
  uint32_t EndPeriod(uint32_t period) override { return ::timeEndPeriod(period); }

  uint32_t SetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user,
                      uint32_t mode) override {
    if (callback == nullptr) return 0;
    UINT systemMode = (mode == kTimePeriodic ? TIME_PERIODIC : TIME_ONESHOT) | TIME_CALLBACK_FUNCTION;
    AcquireSRWLockExclusive(&timerLock);
    uint32_t id = 0;
    for (DWORD_PTR i = 0; i < kTimerSlots; ++i) {
      TimerSlot& slot = timers[i];
      bool busy = slot.runningId.load() != 0 && slot.runningThread.load() != GetCurrentThreadId();
      if (slot.timerId.load() != 0 || busy) continue;
      slot.callback = callback;
      slot.user = user;
      slot.mode = (systemMode & TIME_PERIODIC) ? TIME_PERIODIC : TIME_ONESHOT;
      // The slot is published before the system can call into it; a call
      // that comes before the id does is this event's.
      const uint32_t arming = (slot.armed.load() + 1) % (UINT32_MAX / kTimerSlots);
      slot.armed.store(arming, std::memory_order_seq_cst);
      slot.timerId.store(kPending, std::memory_order_seq_cst);
      id = WinmmCalls().timeSetEvent(delay, resolution, TimerTrampoline, i + DWORD_PTR{arming} * kTimerSlots,
                                     systemMode);
      // A one-shot that has already run left the slot free: it stays free.
      UINT pending = kPending;
      slot.timerId.compare_exchange_strong(pending, id);
      break;
    }
    ReleaseSRWLockExclusive(&timerLock);
    return id;
  }

  // The system does not promise that a running callback has finished when
  // timeKillEvent returns; the engine frees what the callback reads right
  // after, so this waits for it, unless it is that callback calling.
  uint32_t KillEvent(uint32_t timerId) override {
    if (timerId == 0) return MMSYSERR_INVALPARAM;
    MMRESULT result = WinmmCalls().timeKillEvent(timerId);
    for (TimerSlot& slot : timers) {
      if (slot.timerId.load() == timerId) slot.timerId.store(0, std::memory_order_release);
      while (slot.runningId.load(std::memory_order_acquire) == timerId &&
             slot.runningThread.load(std::memory_order_acquire) != GetCurrentThreadId()) {
        SwitchToThread();
      }
    }
    return result;
  }

  uint32_t Time() override { return ::timeGetTime(); }
};

}  // namespace

core::TimerService& Timers() { return Immortal<WinmmTimers>(); }

}  // namespace windows
}  // namespace wqmd::platform
