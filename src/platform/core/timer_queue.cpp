// The timer queue shared by the back ends (see timer_queue.h).  A handful of
// events are scheduled at most, so a plain vector searched in full beats any
// heap.
#include "platform/core/timer_queue.h"

#include <algorithm>

namespace wqmd::platform::core {
namespace {

// Picks the next event by a linear minimum over due time, then sequence, so that equal due times
// fire in creation order. Add files the events, NextDue gives the time to wait for, and TakeDue
// hands out one due event, whose id stays reserved until Finished. An empty queue yields end(),
// which has to be ruled out before it is dereferenced.
template <typename Events>
auto EarliestOf(Events& events) {
  return std::min_element(events.begin(), events.end(), [](const TimerEvent& a, const TimerEvent& b) {
    return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
  });
}

}  // namespace

uint32_t TimerQueueCaps(TimeCaps* caps) {
  if (caps == nullptr) return kTimerErrNoCanDo;
  caps->periodMin = kTimerPeriodMin;
  caps->periodMax = kTimerPeriodMax;
  return kMmSysErrNoError;
}

uint32_t TimerQueue::Add(uint64_t now, uint64_t delay, uint32_t mode, TimerCallback callback, uintptr_t user) {
  // The counter can wrap, so 0 and ids still in use are passed over.
  uint32_t id = nextId_++;
  while (id == 0 || Taken(id)) id = nextId_++;
  events_.push_back(TimerEvent{id, mode == kTimePeriodic, now + delay, delay, nextSequence_++, callback, user});
  return id;
}

bool TimerQueue::Remove(uint32_t id) {
  auto found = std::find_if(events_.begin(), events_.end(), [id](const TimerEvent& e) { return e.id == id; });
  if (found == events_.end()) return false;
  events_.erase(found);
  return true;
}

bool TimerQueue::NextDue(uint64_t* due) const {
  if (events_.empty()) return false;
  *due = EarliestOf(events_)->due;
  return true;
}

bool TimerQueue::TakeDue(uint64_t now, TimerEvent* fired) {
  auto next = EarliestOf(events_);
  if (next == events_.end() || next->due > now) return false;
  *fired = *next;
  if (next->periodic) {
    // A period of 0 counts as 1, or the division below would be by zero.
    const uint64_t period = next->period != 0 ? next->period : 1;
    next->due += period;
    // Keeps to the original schedule after a stall: with due 100, period 10 and now 135, due
    // becomes 110, then 110 + 25 / 10 * 10 + 10 = 140.
    if (next->due <= now) next->due += (now - next->due) / period * period + period;
  } else {
    events_.erase(next);
  }
  // Read from the copy, because the element of a one-shot event is already erased.
  running_ = fired->id;
  return true;
}

bool TimerQueue::Taken(uint32_t id) const {
  return id == running_ || std::any_of(events_.begin(), events_.end(), [id](const TimerEvent& e) { return e.id == id; });
}

}  // namespace wqmd::platform::core
