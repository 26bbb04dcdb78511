#include "platform/web/timer_pump.h"

#include <algorithm>
#include <vector>

namespace wqmd::platform::web {
namespace {

inline constexpr uint32_t kPeriodMin = 1;
inline constexpr uint32_t kPeriodMax = 1000000;

struct TimerEvent {
  uint32_t id;
  uint32_t periodic;
  uint64_t dueMs;
  uint32_t periodMs;
  uint64_t sequence;  // creation order, the tie-break between equal deadlines
  TimerCallback callback;
  uintptr_t user;
};

struct TimerTable {
  std::vector<TimerEvent> events;
  uint32_t nextId = 1;
  uint64_t nextSequence = 0;
};

TimerTable& Table() {
  static TimerTable* table = new TimerTable();
  return *table;
}

uint32_t NextId(const TimerTable& table, uint32_t* next) {
  for (;;) {
    const uint32_t id = (*next)++;
    if (id == 0) continue;
    if (std::none_of(table.events.begin(), table.events.end(), [id](const TimerEvent& e) { return e.id == id; })) {
      return id;
    }
  }
}

}  // namespace

uint32_t TimerSetEvent(uint32_t delay, TimerCallback callback, uintptr_t user, uint32_t mode, uint64_t nowMs) {
  if (callback == nullptr || delay < kPeriodMin || delay > kPeriodMax) return 0;
  TimerTable& table = Table();
  const uint32_t id = NextId(table, &table.nextId);
  table.events.push_back(
      TimerEvent{id, mode == kTimePeriodic ? 1u : 0u, nowMs + delay, delay, table.nextSequence++, callback, user});
  return id;
}

uint32_t TimerKillEvent(uint32_t timerId) {
  TimerTable& table = Table();
  auto found = std::find_if(table.events.begin(), table.events.end(),
                            [timerId](const TimerEvent& e) { return e.id == timerId; });
  if (found == table.events.end()) return kMmSysErrInvalParam;
  table.events.erase(found);
  return kMmSysErrNoError;
}

uint32_t TimerGetDevCaps(TimeCaps* caps) {
  if (caps == nullptr) return kTimerErrNoCanDo;
  caps->periodMin = kPeriodMin;
  caps->periodMax = kPeriodMax;
  return kMmSysErrNoError;
}

// The pump runs as often as its source allows, whatever period is asked for.
uint32_t TimerBeginPeriod(uint32_t period) {
  return period < kPeriodMin || period > kPeriodMax ? kTimerErrNoCanDo : kMmSysErrNoError;
}

uint32_t TimerEndPeriod(uint32_t period) { return TimerBeginPeriod(period); }

void PumpTimers(uint64_t nowMs) {
  TimerTable& table = Table();
  // A callback may kill or schedule events, so the next one is looked up
  // afresh each time.  New one-shots are due at least a millisecond ahead
  // and periodic events move past now, so the loop ends.
  for (;;) {
    auto next = std::min_element(table.events.begin(), table.events.end(), [](const TimerEvent& a, const TimerEvent& b) {
      return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.sequence < b.sequence;
    });
    if (next == table.events.end() || next->dueMs > nowMs) return;
    const TimerEvent fired = *next;
    if (fired.periodic) {
      // After a stall (a page in the background, a busy thread) the missed
      // deadlines are skipped rather than run in a burst.
      next->dueMs += next->periodMs;
      if (next->dueMs <= nowMs) next->dueMs += (nowMs - next->dueMs) / next->periodMs * next->periodMs + next->periodMs;
    } else {
      table.events.erase(next);
    }
    fired.callback(fired.id, 0, fired.user, 0, 0);
  }
}

uint32_t TimerActiveEvents() { return static_cast<uint32_t>(Table().events.size()); }

}  // namespace wqmd::platform::web
