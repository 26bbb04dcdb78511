#include "format/timing_clock.h"

#include "frame/saturating.h"

namespace wqmd {

namespace {
constexpr uint64_t kMsPerMinute = 60000;
}  // namespace

void ClockInit(TimingClock* clock) {
  clock->division = kDefaultDivision;
  clock->tempo = kDefaultTempo;
  clock->divisor = kDefaultDivision * kDefaultTempo;
  clock->remainder = 0;
}

uint32_t TicksToMs(TimingClock* clock, uint64_t ticks) {
  if (ticks == 0) return 0;
  const uint64_t divisor = clock->divisor;
  // 60000 x ticks fits 64 bits for every sum of 32-bit deltas in a sub-block.
  const uint64_t p = kMsPerMinute * ticks;
  uint64_t ms = p / divisor;
  uint64_t remainder = uint64_t{clock->remainder} + p % divisor;
  if (remainder >= divisor) {
    ms += remainder / divisor;
    remainder %= divisor;
  }
  clock->remainder = static_cast<uint32_t>(remainder);
  return SaturateToU32(ms);
}

void RescaleRemainder(TimingClock* clock, uint32_t newDivisor) {
  // Both products are formed in 64 bits: 1000 x remainder passes 2^32 once
  // the divisor is above 4294967, and newDivisor x q once it is above 4294967
  // with q near 1000.
  const uint64_t q = 1000 * uint64_t{clock->remainder} / clock->divisor;
  uint32_t remainder = static_cast<uint32_t>(uint64_t{newDivisor} * q / 1000);
  if (newDivisor < remainder) remainder = 0;
  clock->remainder = remainder;
  clock->divisor = newDivisor;
}

void ClockSetDivision(TimingClock* clock, uint32_t division) {
  if (division != 0) clock->division = division;
  RescaleRemainder(clock, clock->division * clock->tempo);
}

void ClockSetTempo(TimingClock* clock, uint32_t tempo) {
  if (tempo != 0) clock->tempo = tempo;
  RescaleRemainder(clock, clock->division * clock->tempo);
}

}  // namespace wqmd
