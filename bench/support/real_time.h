// What the timing programs share: the monotonic clock the recording sink
// stamps its messages with, thread CPU time, the percentiles of a sample,
// and every event of a Kru stream through a Raw decoder.  Header only, on
// the public interface.
#pragma once

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "wqmd.h"

namespace wqmd::bench {

// CLOCK_MONOTONIC in nanoseconds, the clock of WqSimRecordedMessage.
inline uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

inline double CpuMsOf(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

inline double ThreadCpuMs(pthread_t thread) {
  clockid_t clock;
  return pthread_getcpuclockid(thread, &clock) == 0 ? CpuMsOf(clock) : 0;
}

inline double ProcessCpuMs() { return CpuMsOf(CLOCK_PROCESS_CPUTIME_ID); }

struct Figures {
  double median, p99, max;
};

// The median, 99th percentile and maximum of a sample (all 0 for none).
inline Figures Percentiles(std::vector<double> values) {
  if (values.empty()) return {0, 0, 0};
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))]; };
  return {at(0.5), at(0.99), values.back()};
}

// Every event of a Kru stream, through a Raw decoder.
inline std::vector<WqMDMidiEvent> DecodeEvents(const std::vector<uint8_t>& stream) {
  std::vector<WqMDMidiEvent> events;
  WqMDRawOpenRecord open{sizeof(WqMDRawOpenRecord), 0};
  WqMDRawHandle handle = nullptr;
  if (WqMDRawOpen(&handle, &open) != WQMD_OK) return events;
  const uint8_t* data = stream.data();
  auto left = static_cast<uint32_t>(stream.size());
  WqMDMidiEvent batch[512];
  for (;;) {
    uint32_t count = 0;
    uint32_t consumed = 0;
    if (WqMDRawDecode(handle, data, left, batch, 512, &count, &consumed) != WQMD_OK) break;
    events.insert(events.end(), batch, batch + count);
    data += consumed;
    left -= consumed;
    if (count == 0 && (consumed == 0 || left == 0)) break;
  }
  WqMDRawClose(handle);
  return events;
}

}  // namespace wqmd::bench
