// The playing clock of music blocks: ticks to whole milliseconds at the
// timebase and tempo of the header entries, carrying the fraction of a
// millisecond from one delay to the next.  The decoder plays by it and the
// writer times its tempo choices by it, so both count the same milliseconds.
#pragma once

#include <cstdint>

namespace wqmd {

inline constexpr uint32_t kDefaultDivision = 120;
inline constexpr uint32_t kDefaultTempo = 120;

struct TimingClock {
  uint32_t division;
  uint32_t tempo;
  uint32_t divisor;    // division x tempo: ticks per minute
  uint32_t remainder;  // the carried fraction, in units of 1/divisor ms
};

void ClockInit(TimingClock* clock);
// Milliseconds of a delay, carrying the remainder; saturates rather than
// wrapping for counts worth more than 49 days.
uint32_t TicksToMs(TimingClock* clock, uint64_t ticks);
// Carries the fraction of a millisecond over to a new divisor.
void RescaleRemainder(TimingClock* clock, uint32_t newDivisor);
// A timebase or tempo header entry: 0 keeps the value, the remainder is
// rescaled either way.
void ClockSetDivision(TimingClock* clock, uint32_t division);
void ClockSetTempo(TimingClock* clock, uint32_t tempo);

}  // namespace wqmd
