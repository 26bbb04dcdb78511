// The timer queue that every back end's multimedia timers run on: the
// scheduled events, their ids, the order in which they come due, the
// re-arming of periodic events and the removal of killed ones.  It holds no
// clock and no thread: the back end supplies the time (in ticks of its own
// clock), the waking and, where more than one thread reaches the queue, the
// lock around every call.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace wqmd::platform::core {

struct TimerEvent {
  uint32_t id;
  bool periodic;
  uint64_t due;       // ticks of the back end's clock
  uint64_t period;    // the delay, in the same ticks
  uint64_t sequence;  // creation order, the tie-break between equal due times
  TimerCallback callback;
  uintptr_t user;
};

// The periods that the back ends running this queue grant, 1 ms to 1000 s.
inline constexpr uint32_t kTimerPeriodMin = 1;
inline constexpr uint32_t kTimerPeriodMax = 1000000;

// timeGetDevCaps of those back ends: 0, or 97 without caps.
uint32_t TimerQueueCaps(TimeCaps* caps);
inline bool TimerPeriodGranted(uint32_t period) { return period >= kTimerPeriodMin && period <= kTimerPeriodMax; }

class TimerQueue {
 public:
  // Schedules an event first due delay ticks after now; mode is kTimeOneShot
  // or kTimePeriodic.  Answers its id: never 0, never the id of an event
  // that is scheduled or running.
  uint32_t Add(uint64_t now, uint64_t delay, uint32_t mode, TimerCallback callback, uintptr_t user);
  // Takes the event out of the queue; false when none has that id.
  bool Remove(uint32_t id);

  // The due time of the earliest event; false when the queue is empty.
  bool NextDue(uint64_t* due) const;
  // Takes the earliest event (due time, then creation) when it is due at
  // now, and holds it as the running one until Finished.  A one-shot event
  // leaves the queue before its callback runs, so the callback may schedule
  // its successor.  A periodic one is re-armed a period after its previous
  // due time; when that has passed too (a stall), at the first point of its
  // schedule after now, so that missed periods are skipped rather than run in
  // a burst.
  bool TakeDue(uint64_t now, TimerEvent* fired);
  void Finished() { running_ = 0; }
  // The event whose callback runs now, 0 for none.
  uint32_t Running() const { return running_; }

  uint32_t Size() const { return static_cast<uint32_t>(events_.size()); }

 private:
  bool Taken(uint32_t id) const;

  std::vector<TimerEvent> events_;
  uint32_t nextId_ = 1;
  uint64_t nextSequence_ = 0;
  uint32_t running_ = 0;
};

}  // namespace wqmd::platform::core
