// Exported test functions of the system back end: the recording sink's log
// and the count of timer events, for timing tests and benchmarks that run
// on the real timer.  The Windows and web back ends have neither and answer 0.
#include "wqmd.h"
#include "wqmd_sim.h"

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include "platform/posix/recording_output.h"
#include "platform/posix/timer.h"
#endif

extern "C" {

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)

WQMD_EXPORT uint32_t WqSimRecordedCount(void) { return wqmd::platform::posix::RecordingCount(); }

WQMD_EXPORT uint32_t WqSimRecordedMessages(uint32_t first, WqSimRecordedMessage* out, uint32_t max) {
  if (out == nullptr) return 0;
  constexpr uint32_t kChunk = 256;
  wqmd::platform::posix::RecordedEvent chunk[kChunk];
  uint32_t copied = 0;
  while (copied < max) {
    const uint32_t want = max - copied < kChunk ? max - copied : kChunk;
    const uint32_t got = wqmd::platform::posix::RecordingRead(first + copied, chunk, want);
    for (uint32_t i = 0; i < got; ++i) {
      out[copied + i] = WqSimRecordedMessage{chunk[i].monotonicNs, chunk[i].timeMs, chunk[i].message,
                                             static_cast<uint32_t>(chunk[i].kind), 0};
    }
    copied += got;
    if (got < want) break;
  }
  return copied;
}

WQMD_EXPORT uint64_t WqSimRecordedDropped(void) { return wqmd::platform::posix::RecordingDropped(); }

WQMD_EXPORT void WqSimRecordingClear(void) { wqmd::platform::posix::RecordingClear(); }

WQMD_EXPORT uint32_t WqSimTimerEventsMade(void) { return wqmd::platform::posix::TimerEventsMade(); }

#else

WQMD_EXPORT uint32_t WqSimRecordedCount(void) { return 0; }
WQMD_EXPORT uint32_t WqSimRecordedMessages(uint32_t, WqSimRecordedMessage*, uint32_t) { return 0; }
WQMD_EXPORT uint64_t WqSimRecordedDropped(void) { return 0; }
WQMD_EXPORT void WqSimRecordingClear(void) {}
WQMD_EXPORT uint32_t WqSimTimerEventsMade(void) { return 0; }

#endif

}  // extern "C"
