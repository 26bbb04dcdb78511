// Timing of the player on the real timer thread, with the recording sink as
// the output (it notes the monotonic time of every message it receives).
// One run plays a corpus stream through the engine, with a host thread that
// calls the heartbeat every 20 ms, and, at the same time on a thread of its
// own, an ideal scheduler that sleeps until each event's due time and takes
// the time it woke.  It reports, side by side:
//
//  - the lateness of every message against its due time (median, 99th
//    percentile, maximum);
//  - the CPU time per second of music of the library's own threads (the
//    process's CPU time less the host's two threads: the timer thread does
//    all the library's work while it plays into the recording sink);
//  - the cost of one heartbeat.
//
// Due times.  The player's schedule starts when the feeder hands over its
// first buffer and then moves by the events' delays only, so the due time of
// event k is that start plus the delays of events 1..k.  The start is taken
// as the earliest moment consistent with every send (the minimum over k of
// send time minus summed delay): lateness is then never negative, and a
// constant offset of the whole play does not count.  The ideal scheduler is
// measured the same way.
//
//   player_timing [seconds] [file.mid]
// The program sets WQMD_PLATFORM=system and WQMD_MIDI_OUT=record for itself.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
using wqmd::bench::Figures;
using wqmd::bench::MonotonicNs;
using wqmd::bench::Percentiles;
using wqmd::bench::ThreadCpuMs;

constexpr const char* kDefaultFile = "/usr/share/games/openttd/baseset/openmsx/keep_on_rolling.mid";

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lateness in ms of sends against the schedule start + summed delays.
std::vector<double> Lateness(const std::vector<uint64_t>& sentNs, const std::vector<WqMDMidiEvent>& events) {
  std::vector<uint64_t> offsetNs(sentNs.size());
  uint64_t sum = 0;
  for (size_t k = 0; k < sentNs.size(); ++k) {
    if (k > 0) sum += uint64_t{events[k].delay} * 1000000;
    offsetNs[k] = sum;
  }
  int64_t start = INT64_MAX;
  for (size_t k = 0; k < sentNs.size(); ++k) {
    start = std::min(start, static_cast<int64_t>(sentNs[k]) - static_cast<int64_t>(offsetNs[k]));
  }
  std::vector<double> lateness;
  for (size_t k = 0; k < sentNs.size(); ++k) {
    lateness.push_back(static_cast<double>(static_cast<int64_t>(sentNs[k]) - start - static_cast<int64_t>(offsetNs[k])) /
                       1e6);
  }
  return lateness;
}

double SelfCpuMs() { return ThreadCpuMs(pthread_self()); }

// Sleeps until each event's due time and notes when it woke.
void Ideal(const std::vector<WqMDMidiEvent>* events, size_t count, uint64_t startNs, std::vector<uint64_t>* woke,
           double* cpuMs) {
  const double cpuBefore = SelfCpuMs();
  uint64_t due = startNs;
  for (size_t k = 0; k < count; ++k) {
    if (k > 0) due += uint64_t{(*events)[k].delay} * 1000000;
    timespec ts{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
    (*woke)[k] = MonotonicNs();
  }
  *cpuMs = SelfCpuMs() - cpuBefore;
}

void PrintRow(const char* name, const Figures& f) {
  std::printf("| %-28s | %8.3f | %8.3f | %8.3f |\n", name, f.median, f.p99, f.max);
}

}  // namespace

int main(int argc, char** argv) {
  // The engine starts when the program loads, on the back end that the
  // environment names: set it and start again if it is not ours.
  const char* platform = std::getenv("WQMD_PLATFORM");
  const char* output = std::getenv("WQMD_MIDI_OUT");
  if (platform == nullptr || std::strcmp(platform, "system") != 0 || output == nullptr ||
      std::strcmp(output, "record") != 0) {
    setenv("WQMD_PLATFORM", "system", 1);
    setenv("WQMD_MIDI_OUT", "record", 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }

  const uint32_t seconds = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 25;
  const std::string path = argc > 2 ? argv[2] : kDefaultFile;
  std::vector<uint8_t> smf = ReadFile(path);
  WqMDWriteReport writerReport{};
  const std::vector<uint8_t> stream = smf.empty() ? smf : wqmd::bench::WriteKru(smf, 0, &writerReport);
  if (stream.empty()) {
    std::fprintf(stderr, "cannot make a Kru stream of %s\n", path.c_str());
    return 1;
  }
  const std::vector<WqMDMidiEvent> events = wqmd::bench::DecodeEvents(stream);

  WqMDPlayerStatus status{};
  if (WqMDStatus(&status, sizeof status) != WQMD_OK || status.deviceAvailable == 0) {
    std::fprintf(stderr, "no recording output: the engine found no MIDI output\n");
    return 1;
  }
  uint32_t id = 0;
  WqMDOpen(&id);
  for (size_t at = 0; at < stream.size();) {
    uint32_t consumed = 0;
    const uint32_t result =
        WqMDInputStream(id, stream.data() + at, static_cast<uint32_t>(stream.size() - at), &consumed);
    if (result != WQMD_OK || consumed == 0) {
      std::fprintf(stderr, "input refused: status %u\n", result);
      return 1;
    }
    at += consumed;
  }
  WqMDSetEOFMark(id);

  // The events that fit the time given, for the ideal scheduler.
  size_t idealCount = 0;
  for (uint64_t sum = 0; idealCount < events.size(); ++idealCount) {
    if (idealCount > 0) sum += events[idealCount].delay;
    if (sum > uint64_t{seconds} * 1000) break;
  }

  WqSimRecordingClear();
  std::vector<uint64_t> idealWoke(idealCount);
  double idealCpuMs = 0;
  const double hostCpuBefore = SelfCpuMs();
  const double processCpuBefore = wqmd::bench::ProcessCpuMs();
  std::thread ideal(Ideal, &events, idealCount, MonotonicNs() + 20000000, &idealWoke, &idealCpuMs);

  std::vector<double> heartbeatUs;
  const uint64_t playStart = MonotonicNs();
  WqMDStartPlay(id, 0);
  for (;;) {
    std::this_thread::sleep_for(20ms);
    const uint64_t before = MonotonicNs();
    WqMDHeartbeat();
    heartbeatUs.push_back(static_cast<double>(MonotonicNs() - before) / 1e3);
    WqMDStreamReport report{};
    WqMDGetReport(id, &report, sizeof report);
    if (report.state != WQMD_STATE_PLAYING) break;
    if (MonotonicNs() - playStart > uint64_t{seconds} * 1000000000) {
      uint32_t position = 0;
      WqMDTerminatePlay(id, &position);
      break;
    }
  }
  const double playedMs = static_cast<double>(MonotonicNs() - playStart) / 1e6;
  const double hostCpuMs = SelfCpuMs() - hostCpuBefore;
  ideal.join();
  const double timerCpuMs = wqmd::bench::ProcessCpuMs() - processCpuBefore - hostCpuMs - idealCpuMs;

  std::vector<WqSimRecordedMessage> recorded(WqSimRecordedCount());
  recorded.resize(WqSimRecordedMessages(0, recorded.data(), static_cast<uint32_t>(recorded.size())));
  std::vector<uint64_t> sentNs;
  size_t mismatched = 0;
  for (const WqSimRecordedMessage& event : recorded) {
    if (event.kind != 0) continue;
    if (sentNs.size() < events.size() && event.message != events[sentNs.size()].message) ++mismatched;
    sentNs.push_back(event.monotonicNs);
  }
  sentNs.resize(std::min(sentNs.size(), events.size()));
  WqMDClose(id);

  std::printf("file %s: %zu events, %u music records\n", path.c_str(), events.size(), writerReport.blocks);
  std::printf("played %.1f s: player sent %zu messages (%zu out of order), ideal %zu\n\n", playedMs / 1e3,
              sentNs.size(), mismatched, idealWoke.size());
  std::printf("| lateness, ms                 |   median |     99th |      max |\n");
  std::printf("|------------------------------|---------:|---------:|---------:|\n");
  PrintRow("player (5 ms periodic tick)", Percentiles(Lateness(sentNs, events)));
  PrintRow("ideal (sleep until due)", Percentiles(Lateness(idealWoke, events)));
  std::printf("\n");
  std::printf("| CPU time per second of music |       ms |\n");
  std::printf("|------------------------------|---------:|\n");
  std::printf("| %-28s | %8.3f |\n", "library threads (timer)", timerCpuMs / (playedMs / 1e3));
  std::printf("| %-28s | %8.3f |\n", "ideal scheduler thread", idealCpuMs / (playedMs / 1e3));
  std::printf("\n");
  const Figures heartbeat = Percentiles(heartbeatUs);
  std::printf("| heartbeat, us                |   median |     99th |      max |\n");
  std::printf("|------------------------------|---------:|---------:|---------:|\n");
  PrintRow("WqMDHeartbeat (every 20 ms)", heartbeat);
  return 0;
}
