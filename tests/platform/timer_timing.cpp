// Lateness of the POSIX timer thread against an ideal sleep-until-due thread,
// in one run, on the same schedules:
//   one-shot: a chain of one-shot events, each scheduled from the callback of
//             the one before with a delay of 1 to 20 ms (the device
//             interface's pattern);
//   periodic: a 5 ms periodic event (the player's pattern), lateness against
//             the absolute grid.
// The ideal thread sleeps with clock_nanosleep(TIMER_ABSTIME) until each due
// time.  Also the timer thread's wake-ups per second while no event is set.
//   timer_timing [seconds per schedule, default 10]
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/clock.h"

using wqmd::platform::posix::MonotonicNs;
namespace platform = wqmd::platform;

namespace {

struct Figures {
  double medianUs, p99Us, maxUs;
};

// Takes its samples by value, so sorting leaves the caller's vector alone. The vector must hold at
// least one sample, as size() - 1 and back() rely on it.
Figures Summarise(std::vector<int64_t> latenessNs) {
  std::sort(latenessNs.begin(), latenessNs.end());
  // Picks an actual sample by rank, rounding down without interpolation: with 952 samples, q =
  // 0.99 gives 0.99 * 951 = 941.49, so index 941. Dividing by 1000.0 turns nanoseconds into
  // microseconds.
  auto at = [&](double q) { return latenessNs[static_cast<size_t>(q * (latenessNs.size() - 1))] / 1000.0; };
  return {at(0.5), at(0.99), latenessNs.back() / 1000.0};
}

// 7919 % 20 is 19, so the delays run 1, 20, 19, 18, ... and visit each value from 1 to 20 once in
// 20 events. That gives the 10.5 ms mean from which main derives its event count.
uint32_t DelayFor(uint32_t i) { return 1 + (i * 7919u) % 20; }

// One-shot chain on the timer service.
struct OneShotRun {
  std::vector<int64_t> lateness;
  // Due time of event i in monotonic nanoseconds, written before that event is set and read back
  // by its callback.
  std::vector<uint64_t> due;
  uint32_t count = 0;
  // Hands lateness over to the waiting thread, which leaves the vector alone until this is true.
  std::atomic<bool> done{false};
};

void OneShotStep(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  // Read first, so that the bookkeeping below is not counted as lateness.
  uint64_t now = MonotonicNs();
  auto* run = reinterpret_cast<OneShotRun*>(user);
  uint32_t i = static_cast<uint32_t>(run->lateness.size());
  // The signed cast makes an event that fires early a small negative number instead of a huge
  // unsigned one.
  run->lateness.push_back(static_cast<int64_t>(now - run->due[i]));
  if (i + 1 == run->count) {
    // The callback's last access to run: once this is seen, the waiting thread may return and
    // destroy it.
    run->done.store(true);
    return;
  }
  uint32_t delay = DelayFor(i + 1);
  // Must be stored before the event is set, because the next callback reads it. The clock is read
  // again here, so this callback's own lateness does not carry over into the next sample.
  run->due[i + 1] = MonotonicNs() + delay * 1000000ull;
  platform::timeSetEvent(delay, 1, OneShotStep, user, platform::kTimeOneShot);
}

std::vector<int64_t> TimerOneShot(uint32_t count) {
  OneShotRun run;
  run.count = count;
  // Room for every sample up front, so no push_back allocates inside a timed callback.
  run.lateness.reserve(count);
  run.due.resize(count);
  run.due[0] = MonotonicNs() + DelayFor(0) * 1000000ull;
  platform::timeSetEvent(DelayFor(0), 1, OneShotStep, reinterpret_cast<uintptr_t>(&run), platform::kTimeOneShot);
  while (!run.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return run.lateness;
}

struct PeriodicRun {
  std::vector<int64_t> lateness;
  uint64_t start = 0;
  uint32_t count = 0;
  std::atomic<bool> done{false};
};

void PeriodicStep(uint32_t, uint32_t, uintptr_t user, uintptr_t, uintptr_t) {
  uint64_t now = MonotonicNs();
  auto* run = reinterpret_cast<PeriodicRun*>(user);
  // Ticks go on until the event is killed; those past count are dropped.
  if (run->lateness.size() >= run->count) return;
  // The first tick finds size() 0 and is due 5 ms after start, the second 10 ms after. Callbacks
  // are counted rather than periods, so a skipped tick would add 5 ms to each later sample.
  uint64_t due = run->start + (run->lateness.size() + 1) * 5000000ull;
  run->lateness.push_back(static_cast<int64_t>(now - due));
  if (run->lateness.size() == run->count) run->done.store(true);
}

std::vector<int64_t> TimerPeriodic(uint32_t count) {
  PeriodicRun run;
  run.count = count;
  run.lateness.reserve(count);
  run.start = MonotonicNs();
  uint32_t id = platform::timeSetEvent(5, 5, PeriodicStep, reinterpret_cast<uintptr_t>(&run), platform::kTimePeriodic);
  while (!run.done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Killed before run goes out of scope, since the callbacks hold its address.
  platform::timeKillEvent(id);
  return run.lateness;
}

void TrySchedFifo() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
  // The result is ignored: if real-time scheduling is refused, the thread measures under its
  // ordinary policy.
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void SleepUntil(uint64_t ns) {
  timespec until{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  // An interrupted sleep returns nonzero and is repeated. The deadline is absolute, so repeating
  // does not lengthen the wait, and a time already past returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

std::vector<int64_t> IdealOneShot(uint32_t count) {
  std::vector<int64_t> lateness;
  std::thread worker([&] {
    TrySchedFifo();
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t due = MonotonicNs() + DelayFor(i) * 1000000ull;
      SleepUntil(due);
      lateness.push_back(static_cast<int64_t>(MonotonicNs() - due));
    }
  });
  worker.join();
  return lateness;
}

std::vector<int64_t> IdealPeriodic(uint32_t count) {
  std::vector<int64_t> lateness;
  std::thread worker([&] {
    TrySchedFifo();
    uint64_t start = MonotonicNs();
    for (uint32_t i = 1; i <= count; ++i) {
      // Counted from start, not from the last wake-up, so one late wake-up does not shift later
      // due times. The 64-bit factor matters from i = 859, where the product exceeds 32 bits.
      uint64_t due = start + i * 5000000ull;
      SleepUntil(due);
      lateness.push_back(static_cast<int64_t>(MonotonicNs() - due));
    }
  });
  worker.join();
  return lateness;
}

// Context switches of every thread of this process, from /proc.
uint64_t ContextSwitches() {
  uint64_t total = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // Matching at position 0 leaves out the nonvoluntary_ctxt_switches line; 24 is the length of
      // the prefix, so parsing starts right after the colon.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::strtoull(line.c_str() + 24, nullptr, 10);
    }
  }
  closedir(tasks);
  return total;
}

void Print(const char* name, const Figures& timer, const Figures& ideal, size_t samples) {
  std::printf("| %-9s | %6zu | %12.0f | %9.0f | %9.0f | %12.0f | %9.0f | %9.0f |\n", name, samples, timer.medianUs,
              timer.p99Us, timer.maxUs, ideal.medianUs, ideal.p99Us, ideal.maxUs);
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::ActiveBackend() != platform::BackendKind::System) {
    std::fprintf(stderr, "run with WQMD_PLATFORM=system (or unset)\n");
    return 1;
  }
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  uint32_t oneShots = static_cast<uint32_t>(seconds * 1000 / 10.5);  // mean delay 10.5 ms
  uint32_t ticks = static_cast<uint32_t>(seconds * 1000 / 5);

  // The four runs follow one another, so the timer and ideal threads do not compete for the
  // processor while being measured.
  Figures timerOneShot = Summarise(TimerOneShot(oneShots));
  Figures idealOneShot = Summarise(IdealOneShot(oneShots));
  Figures timerPeriodic = Summarise(TimerPeriodic(ticks));
  Figures idealPeriodic = Summarise(IdealPeriodic(ticks));

  // The timer thread exists now; with no event set it should not wake.
  uint64_t before = ContextSwitches();
  // The length of this window is the 2.0 that idle is divided by below.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  uint64_t idle = ContextSwitches() - before;

  std::printf("lateness in microseconds; timer = the POSIX timer thread, ideal = clock_nanosleep until due\n\n");
  std::printf("| schedule  | events | timer median | timer p99 | timer max | ideal median | ideal p99 | ideal max |\n");
  std::printf("|-----------|--------|--------------|-----------|-----------|--------------|-----------|-----------|\n");
  Print("one-shot", timerOneShot, idealOneShot, oneShots);
  Print("periodic", timerPeriodic, idealPeriodic, ticks);
  std::printf("\nidle: %.1f voluntary context switches per second in the whole process (main thread's sleep included)\n",
              idle / 2.0);
  return 0;
}
