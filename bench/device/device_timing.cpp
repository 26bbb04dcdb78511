// Timing of the direct device path on the real timer thread, with the
// recording sink as the output (it notes the monotonic time of every message
// it receives).  One run measures, side by side:
//
//  - timer wake-ups per second of an open handle that does not play;
//  - the lateness of every message against its due time while a handle plays
//    real music (the largest file of the openttd-openmsx corpus, or a
//    synthetic pattern without it), fed by a host that tops the ring up every
//    20 ms, and the wake-ups per second meanwhile.
//
// The due time of event k is the moment just before WqMDDeviceStartPlay plus
// the sum of the delays of events 1..k (event 0 goes out at the first timer
// call, which by design comes up to 100 ms after the start, so the music
// begins with a 150 ms lead-in whose first event is left out of the figures).
// The handle counts in whole milliseconds of timeGetTime from the start, so
// the same figures are also given against that schedule (the start rounded
// down to its millisecond), which shows the timer's own precision apart from
// the sub-millisecond phase of the start.
//
// Each one-shot timer call creates exactly one new timer event, and the open
// handle is the only one that sets any, so the wake-ups are the difference
// of the system back end's count of timer events made.
//
//   WQMD_PLATFORM=system device_timing [idle seconds] [play seconds] [file.mid]
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/kru_stream.h"
#include "support/real_time.h"
#include "wqmd.h"
#include "wqmd_sim.h"

namespace {

using namespace std::chrono_literals;
using wqmd::bench::MonotonicNs;

constexpr const char* kDefaultFile = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";
constexpr uint32_t kLeadInMs = 150;

struct Music {
  std::string source;
  std::vector<WqMDMidiEvent> events;  // event 0 is the lead-in marker
};

// The file's events as the decoder plays them (in whole milliseconds, each
// within 1 ms of its time in the file), after the lead-in.
Music LoadMusic(const std::string& path, uint32_t seconds) {
  Music music;
  music.events.push_back({0, 1, 0x0000B0u | (121u << 8)});  // reset all controllers on channel 1
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<WqMDMidiEvent> decoded =
      bytes.empty() ? std::vector<WqMDMidiEvent>() : wqmd::bench::DecodeEvents(wqmd::bench::WriteKru(bytes));
  if (!decoded.empty()) {
    music.source = path;
    uint64_t ms = 0;
    bool first = true;
    for (const WqMDMidiEvent& event : decoded) {
      ms += event.delay;
      if (ms > uint64_t{seconds} * 1000) break;
      music.events.push_back({first ? kLeadInMs : event.delay, 1, event.message});
      first = false;
    }
    return music;
  }
  // Without the corpus: chords of four notes on a 125 ms grid with some
  // off-grid grace notes.
  music.source = "synthetic pattern";
  uint32_t rng = 12345;
  for (uint32_t t = 0; t < seconds * 1000; t += 125) {
    for (int n = 0; n < 4; ++n) {
      rng = rng * 1103515245u + 12345u;
      const uint32_t delay = music.events.size() == 1 ? kLeadInMs : (n == 0 ? 125 - (rng >> 28) : 0);
      music.events.push_back({delay, 1, 0x90u | ((48 + (rng >> 25) % 36) << 8) | (80u << 16)});
    }
    rng = rng * 1103515245u + 12345u;
    music.events.push_back({rng >> 28, 1, 0x80u | (60u << 8)});
  }
  return music;
}

double Percentile(const std::vector<int64_t>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())));
  return static_cast<double>(sorted[index]) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("WQMD_MIDI_OUT", "record", 1);
  const uint32_t idleSeconds = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 5;
  const uint32_t playSeconds = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 20;
  const std::string file = argc > 3 ? argv[3] : kDefaultFile;

  WqMDDeviceCaps caps{sizeof caps, 0, 0, 0};
  WqMDDeviceGetCaps(&caps);
  if (caps.present == 0) {
    std::fprintf(stderr, "no MIDI output: run on the system back end (WQMD_PLATFORM=system)\n");
    return 1;
  }
  const Music music = LoadMusic(file, playSeconds);

  WqMDDeviceHandle handle = nullptr;
  const WqMDDeviceConfig config{12, 4, 2000};
  if (WqMDDeviceOpen(&handle, &config) != WQMD_OK) {
    std::fprintf(stderr, "WqMDDeviceOpen failed\n");
    return 1;
  }

  // Idle: the handle is open and does not play.
  std::this_thread::sleep_for(200ms);
  uint32_t idFrom = WqSimTimerEventsMade();
  uint64_t from = MonotonicNs();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double idleWakeups = (WqSimTimerEventsMade() - idFrom) / ((MonotonicNs() - from) / 1e9);

  // Playing: feed the first part, start, then top up every 20 ms.
  WqSimRecordingClear();
  size_t fed = 0;
  auto feed = [&] {
    uint32_t taken = 0;
    if (fed < music.events.size()) {
      WqMDDeviceInput(handle, music.events.data() + fed, static_cast<uint32_t>(music.events.size() - fed), 250, &taken);
    }
    fed += taken;
  };
  feed();
  idFrom = WqSimTimerEventsMade();
  const uint64_t startNs = MonotonicNs();
  WqMDDeviceStartPlay(handle);
  uint64_t totalMs = 0;
  for (const WqMDMidiEvent& event : music.events) totalMs += event.delay;
  while (MonotonicNs() - startNs < (totalMs + 300) * 1000000u) {
    std::this_thread::sleep_for(20ms);
    feed();
  }
  const double playWakeups = (WqSimTimerEventsMade() - idFrom) / ((MonotonicNs() - startNs) / 1e9);
  uint32_t played = 0;
  WqMDDeviceStopPlay(handle, &played);
  WqMDDeviceClose(handle);

  // Match the recorded messages to the events, in order.
  std::vector<WqSimRecordedMessage> recorded(WqSimRecordedCount());
  recorded.resize(WqSimRecordedMessages(0, recorded.data(), static_cast<uint32_t>(recorded.size())));
  std::vector<int64_t> lateness;
  std::vector<int64_t> behindSchedule;  // against the whole milliseconds the handle counts in
  const uint64_t scheduleStartNs = startNs / 1000000u * 1000000u;  // timeGetTime counts whole ms of it
  size_t next = 0;
  uint64_t dueMs = 0;
  int64_t startLatency = 0;
  for (const WqSimRecordedMessage& entry : recorded) {
    if (entry.kind != 0 || next >= music.events.size()) continue;
    if (entry.message != music.events[next].message) {
      std::fprintf(stderr, "message %zu differs from the event sent\n", next);
      return 1;
    }
    if (next > 0) dueMs += music.events[next].delay;
    const int64_t late = static_cast<int64_t>(entry.monotonicNs) - static_cast<int64_t>(startNs + dueMs * 1000000u);
    if (next == 0) {
      startLatency = late;
    } else {
      lateness.push_back(late);
      behindSchedule.push_back(static_cast<int64_t>(entry.monotonicNs) -
                               static_cast<int64_t>(scheduleStartNs + dueMs * 1000000u));
    }
    ++next;
  }
  std::sort(lateness.begin(), lateness.end());
  std::sort(behindSchedule.begin(), behindSchedule.end());

  std::printf("music: %s, %zu events over %.1f s; %zu sent, %" PRIu64 " dropped by the sink\n", music.source.c_str(),
              music.events.size(), static_cast<double>(totalMs) / 1000, next,
              WqSimRecordedDropped());
  std::printf("timer wake-ups per second: idle %.1f, playing %.1f\n", idleWakeups, playWakeups);
  std::printf("first event after the start: %.1f ms (waits for the next timer call)\n", static_cast<double>(startLatency) / 1e6);
  std::printf("lateness against the due time, ms: min %.3f, median %.3f, p99 %.3f, p99.9 %.3f, max %.3f\n",
              Percentile(lateness, 0.0), Percentile(lateness, 0.5), Percentile(lateness, 0.99),
              Percentile(lateness, 0.999), lateness.empty() ? 0.0 : static_cast<double>(lateness.back()) / 1e6);
  std::printf("the same against the millisecond schedule, ms: min %.3f, median %.3f, p99 %.3f, p99.9 %.3f, max %.3f\n",
              Percentile(behindSchedule, 0.0), Percentile(behindSchedule, 0.5), Percentile(behindSchedule, 0.99),
              Percentile(behindSchedule, 0.999),
              behindSchedule.empty() ? 0.0 : static_cast<double>(behindSchedule.back()) / 1e6);
  return next == music.events.size() ? 0 : 1;
}
