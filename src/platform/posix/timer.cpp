#include "platform/posix/timer.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/core/immortal.h"
#include "platform/posix/clock.h"

namespace wqmd::platform::posix {
namespace {

inline constexpr uint32_t kPeriodMin = 1;
inline constexpr uint32_t kPeriodMax = 1000000;
inline constexpr uint64_t kNsPerMs = 1000000;

struct TimerEvent {
  uint32_t id;
  uint32_t periodic;
  uint64_t dueNs;
  uint64_t periodNs;
  uint64_t sequence;  // creation order, the tie-break between equal deadlines
  TimerCallback callback;
  uintptr_t user;
};

class TimerService {
 public:
  uint32_t SetEvent(uint32_t delay, TimerCallback callback, uintptr_t user, uint32_t mode) {
    if (callback == nullptr || delay < kPeriodMin || delay > kPeriodMax) return 0;
    std::unique_lock<std::mutex> guard(lock_);
    StartThread();
    uint32_t id = NextId();
    uint64_t delayNs = delay * kNsPerMs;
    events_.push_back(TimerEvent{id, mode == kTimePeriodic ? 1u : 0u, MonotonicNs() + delayNs, delayNs,
                                 nextSequence_++, callback, user});
    activeEvents_.store(static_cast<uint32_t>(events_.size()), std::memory_order_relaxed);
    wake_.notify_one();
    made_.fetch_add(1, std::memory_order_relaxed);
    return id;
  }

  uint32_t KillEvent(uint32_t timerId) {
    std::unique_lock<std::mutex> guard(lock_);
    auto found = std::find_if(events_.begin(), events_.end(), [timerId](const TimerEvent& e) { return e.id == timerId; });
    bool scheduled = found != events_.end();
    if (scheduled) {
      events_.erase(found);
      activeEvents_.store(static_cast<uint32_t>(events_.size()), std::memory_order_relaxed);
      wake_.notify_one();
    }
    bool running = timerId != 0 && runningId_ == timerId;
    // Inside its own callback the caller is that callback: waiting would
    // never end.
    if (running && std::this_thread::get_id() != threadId_) {
      callbackDone_.wait(guard, [&] { return runningId_ != timerId; });
    }
    return scheduled || running ? kMmSysErrNoError : kMmSysErrInvalParam;
  }

  uint32_t ActiveEvents() const { return activeEvents_.load(std::memory_order_relaxed); }
  uint32_t EventsMade() const { return made_.load(std::memory_order_relaxed); }

 private:
  uint32_t NextId() {
    for (;;) {
      uint32_t id = nextId_++;
      if (id == 0) continue;
      bool taken = id == runningId_ ||
                   std::any_of(events_.begin(), events_.end(), [id](const TimerEvent& e) { return e.id == id; });
      if (!taken) return id;
    }
  }

  void StartThread() {
    if (started_) return;
    started_ = true;
    std::thread worker([this] { Run(); });
    threadId_ = worker.get_id();
    // Real-time priority where the system grants it; an ordinary thread
    // otherwise.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    pthread_setschedparam(worker.native_handle(), SCHED_FIFO, &param);
    worker.detach();
  }

  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      if (events_.empty()) {
        wake_.wait(guard);
        continue;
      }
      auto next = std::min_element(events_.begin(), events_.end(), [](const TimerEvent& a, const TimerEvent& b) {
        return a.dueNs != b.dueNs ? a.dueNs < b.dueNs : a.sequence < b.sequence;
      });
      uint64_t now = MonotonicNs();
      if (next->dueNs > now) {
        wake_.wait_until(guard, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next->dueNs)));
        continue;
      }
      TimerEvent fired = *next;
      if (fired.periodic) {
        // The schedule stays absolute; after a stall of more than a period
        // the missed deadlines are skipped rather than run in a burst.
        next->dueNs += next->periodNs;
        if (next->dueNs + next->periodNs <= now) {
          next->dueNs += (now - next->dueNs) / next->periodNs * next->periodNs;
        }
      } else {
        events_.erase(next);
        activeEvents_.store(static_cast<uint32_t>(events_.size()), std::memory_order_relaxed);
      }
      runningId_ = fired.id;
      guard.unlock();
      fired.callback(fired.id, 0, fired.user, 0, 0);
      guard.lock();
      runningId_ = 0;
      callbackDone_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable callbackDone_;
  std::vector<TimerEvent> events_;
  std::atomic<uint32_t> activeEvents_{0};
  uint32_t nextId_ = 1;
  std::atomic<uint32_t> made_{0};
  uint64_t nextSequence_ = 0;
  uint32_t runningId_ = 0;
  bool started_ = false;
  std::thread::id threadId_;
};

// The service and its thread live for the whole process.
TimerService& Service() {
  return Immortal<TimerService>();
}

std::atomic<int32_t> periodBalance{0};

}  // namespace

uint32_t TimerSetEvent(uint32_t delay, uint32_t, TimerCallback callback, uintptr_t user, uint32_t mode) {
  return Service().SetEvent(delay, callback, user, mode);
}

uint32_t TimerKillEvent(uint32_t timerId) { return Service().KillEvent(timerId); }

uint32_t TimerGetDevCaps(TimeCaps* caps) {
  if (caps == nullptr) return kTimerErrNoCanDo;
  caps->periodMin = kPeriodMin;
  caps->periodMax = kPeriodMax;
  return kMmSysErrNoError;
}

// The thread always wakes as precisely as it can, so a period request changes
// nothing; it is counted so that unbalanced requests show.
uint32_t TimerBeginPeriod(uint32_t period) {
  if (period < kPeriodMin || period > kPeriodMax) return kTimerErrNoCanDo;
  periodBalance.fetch_add(1, std::memory_order_relaxed);
  return kMmSysErrNoError;
}

uint32_t TimerEndPeriod(uint32_t period) {
  if (period < kPeriodMin || period > kPeriodMax) return kTimerErrNoCanDo;
  periodBalance.fetch_sub(1, std::memory_order_relaxed);
  return kMmSysErrNoError;
}

uint32_t TimerActiveEvents() { return Service().ActiveEvents(); }
uint32_t TimerEventsMade() { return Service().EventsMade(); }

int32_t TimerPeriodBalance() { return periodBalance.load(std::memory_order_relaxed); }

}  // namespace wqmd::platform::posix
