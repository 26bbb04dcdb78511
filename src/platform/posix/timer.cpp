// The multimedia timers of the POSIX back end: the shared timer queue run by
// one dedicated real-time thread over the monotonic clock.
#include "platform/posix/timer.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/core/immortal.h"
#include "platform/core/timer_queue.h"
#include "platform/posix/clock.h"

namespace wqmd::platform::posix {
namespace {

inline constexpr uint64_t kNsPerMs = 1000000;

// The shared queue over the monotonic clock in nanoseconds, with a condition
// variable to wake the thread when the earliest deadline changes.
class ThreadTimer final : public core::TimerService {
 public:
  // The thread always wakes as precisely as it can, so the resolution and a
  // period request change nothing; requests are counted so that unbalanced
  // ones show.
  uint32_t SetEvent(uint32_t delay, uint32_t, TimerCallback callback, uintptr_t user, uint32_t mode) override {
    if (callback == nullptr || !core::TimerPeriodGranted(delay)) return 0;
    std::unique_lock<std::mutex> guard(lock_);
    StartThread();
    const uint32_t id = queue_.Add(MonotonicNs(), delay * kNsPerMs, mode, callback, user);
    activeEvents_.store(queue_.Size(), std::memory_order_relaxed);
    wake_.notify_one();
    made_.fetch_add(1, std::memory_order_relaxed);
    return id;
  }

  uint32_t KillEvent(uint32_t timerId) override {
    std::unique_lock<std::mutex> guard(lock_);
    const bool scheduled = queue_.Remove(timerId);
    if (scheduled) {
      activeEvents_.store(queue_.Size(), std::memory_order_relaxed);
      wake_.notify_one();
    }
    const bool running = timerId != 0 && queue_.Running() == timerId;
    // Inside its own callback the caller is that callback: waiting would
    // never end.
    if (running && std::this_thread::get_id() != threadId_) {
      callbackDone_.wait(guard, [&] { return queue_.Running() != timerId; });
    }
    return scheduled || running ? kMmSysErrNoError : kMmSysErrInvalParam;
  }

  uint32_t DevCaps(TimeCaps* caps) override { return core::TimerQueueCaps(caps); }

  uint32_t BeginPeriod(uint32_t period) override {
    if (!core::TimerPeriodGranted(period)) return kTimerErrNoCanDo;
    periodBalance_.fetch_add(1, std::memory_order_relaxed);
    return kMmSysErrNoError;
  }

  uint32_t EndPeriod(uint32_t period) override {
    if (!core::TimerPeriodGranted(period)) return kTimerErrNoCanDo;
    periodBalance_.fetch_sub(1, std::memory_order_relaxed);
    return kMmSysErrNoError;
  }

  uint32_t Time() override { return MillisecondsOf(MonotonicNs()); }

  uint32_t ActiveEvents() const { return activeEvents_.load(std::memory_order_relaxed); }
  uint32_t EventsMade() const { return made_.load(std::memory_order_relaxed); }
  int32_t PeriodBalance() const { return periodBalance_.load(std::memory_order_relaxed); }

 private:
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
      uint64_t due = 0;
      if (!queue_.NextDue(&due)) {
        wake_.wait(guard);
        continue;
      }
      core::TimerEvent fired{};
      if (!queue_.TakeDue(MonotonicNs(), &fired)) {
        wake_.wait_until(guard, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(due)));
        continue;
      }
      activeEvents_.store(queue_.Size(), std::memory_order_relaxed);
      guard.unlock();
      fired.callback(fired.id, 0, fired.user, 0, 0);
      guard.lock();
      queue_.Finished();
      callbackDone_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable callbackDone_;
  core::TimerQueue queue_;
  std::atomic<uint32_t> activeEvents_{0};
  std::atomic<uint32_t> made_{0};
  std::atomic<int32_t> periodBalance_{0};
  bool started_ = false;
  std::thread::id threadId_;
};

// The timers and their thread live for the whole process.
ThreadTimer& Service() {
  return Immortal<ThreadTimer>();
}

}  // namespace

core::TimerService& Timers() { return Service(); }

uint32_t TimerActiveEvents() { return Service().ActiveEvents(); }
uint32_t TimerEventsMade() { return Service().EventsMade(); }
int32_t TimerPeriodBalance() { return Service().PeriodBalance(); }

}  // namespace wqmd::platform::posix
