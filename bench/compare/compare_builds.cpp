// Two or more builds of the shared library side by side in one run: each is
// loaded on its own (dlopen, local symbols) and runs the same work on the
// same corpus streams through the public interface, so that a change can be
// measured against an older commit on one machine state.
//
//   compare_builds NAME=LIBRARY... [Google Benchmark flags]
//   compare_builds --passes OP FORM COUNT NAME=LIBRARY [WRITER=LIBRARY]
//   compare_builds --lateness SECONDS ROUNDS NAME=LIBRARY...
//
// The corpus streams are written once by the first library that has the
// writer (WqMDMidToKru), so every build reads the same bytes.  OP is one of
// input, info, events, convert; FORM plain, zstd (zstd frames only)
// or compressed (as the writer compresses by default).  With --passes the
// first build alone runs the work, COUNT times in RunPasses after one
// warm-up pass (a second build given only writes the corpus), for
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*RunPasses*'
//
// input:   every stream into the store (WqMDOpen, WqMDInputStream in 1 KiB
//          pieces, WqMDSetEOFMark, WqMDClose); the store measures each block.
// info:    WqMDGetStreamInfo of every stream (the playing time, block by block).
// events:  every event through a Raw handle, 512 a call (WqMDRawDecode).
// convert: WqMDKruToMid of every stream.
//
// --lateness plays on the real timer thread of the system back end into the
// recording sink (the program sets WQMD_PLATFORM=system and
// WQMD_MIDI_OUT=record before it loads any build): in each of ROUNDS rounds
// every build in turn, in an order that turns round by round, plays the
// first SECONDS of keep_on_rolling through the player (a host heartbeat
// every 20 ms) and then through a device handle (topped up every 20 ms).
// Lateness of every message against its due time; per build, the median of
// each play's median, 99th percentile and maximum, with their range:
//   player: event k is due at the schedule's start plus the delays of events
//           1..k, the start the earliest consistent with every send (as
//           bench/player/player_timing measures it);
//   device: due at the moment before WqMDDeviceStartPlay plus the delays,
//           after a 150 ms lead-in whose first event is left out (as
//           bench/device/device_timing measures it; sends may be 2 ms early).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/real_time.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;
using wqmd::bench::Figures;
using wqmd::bench::MonotonicNs;
using wqmd::bench::Percentiles;

constexpr const char* kCorpusDir = "/usr/share/games/openttd/baseset/openmsx";
constexpr size_t kPiece = 1024;

struct Build {
  std::string name;
  void* library = nullptr;
  decltype(&WqMDOpen) open = nullptr;
  decltype(&WqMDInputStream) input = nullptr;
  decltype(&WqMDSetEOFMark) setEof = nullptr;
  decltype(&WqMDClose) close = nullptr;
  decltype(&WqMDGetStreamInfo) streamInfo = nullptr;
  decltype(&WqMDRawOpen) rawOpen = nullptr;
  decltype(&WqMDRawDecode) rawDecode = nullptr;
  decltype(&WqMDRawClose) rawClose = nullptr;
  decltype(&WqMDKruToMid) kruToMid = nullptr;
};

// What a build plays with, for --lateness.
struct PlayCalls {
  decltype(&WqMDStartPlay) startPlay = nullptr;
  decltype(&WqMDHeartbeat) heartbeat = nullptr;
  decltype(&WqMDGetReport) getReport = nullptr;
  decltype(&WqMDTerminatePlay) terminatePlay = nullptr;
  decltype(&WqMDDeviceOpen) deviceOpen = nullptr;
  decltype(&WqMDDeviceInput) deviceInput = nullptr;
  decltype(&WqMDDeviceStartPlay) deviceStartPlay = nullptr;
  decltype(&WqMDDeviceStopPlay) deviceStopPlay = nullptr;
  decltype(&WqMDDeviceClose) deviceClose = nullptr;
  decltype(&WqSimRecordedCount) recordedCount = nullptr;
  decltype(&WqSimRecordedMessages) recordedMessages = nullptr;
  decltype(&WqSimRecordingClear) recordingClear = nullptr;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "compare_builds: %s\n", what.c_str());
  std::exit(1);
}

template <typename F>
void Bind(const Build& build, F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(build.library, name));
  if (f == nullptr) Fail(build.name + " has no " + name);
}

Build Load(const std::string& argument) {
  const size_t eq = argument.find('=');
  if (eq == std::string::npos || eq == 0) Fail("not NAME=LIBRARY: " + argument);
  Build build;
  build.name = argument.substr(0, eq);
  // A path with a slash, so that the library is loaded from that file and
  // not taken for one of the same name that is loaded already.
  const std::string path = fs::absolute(argument.substr(eq + 1)).string();
  build.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (build.library == nullptr) Fail(dlerror());
  Bind(build, build.open, "WqMDOpen");
  Bind(build, build.input, "WqMDInputStream");
  Bind(build, build.setEof, "WqMDSetEOFMark");
  Bind(build, build.close, "WqMDClose");
  Bind(build, build.streamInfo, "WqMDGetStreamInfo");
  Bind(build, build.rawOpen, "WqMDRawOpen");
  Bind(build, build.rawDecode, "WqMDRawDecode");
  Bind(build, build.rawClose, "WqMDRawClose");
  Bind(build, build.kruToMid, "WqMDKruToMid");
  decltype(&WqMDStartUp) startUp = nullptr;
  Bind(build, startUp, "WqMDStartUp");
  startUp();
  return build;
}

std::vector<Build> builds;
// The forms of the corpus streams: plain blocks, zstd frames only
// (WQMD_WRITE_ZSTD), and compressed as the writer does by default (the
// codec's music method where it is smaller).  A writer from before the
// music method has no WQMD_WRITE_ZSTD: its default is the zstd form.
constexpr int kFormCount = 3;
constexpr uint32_t kFormFlags[kFormCount] = {WQMD_WRITE_PLAIN, WQMD_WRITE_ZSTD, 0};
std::vector<Bytes> streams[kFormCount];
size_t outputCapacity = 0;

bool WriteCorpus(const Build& writer) {
  auto bound = reinterpret_cast<decltype(&WqMDMidToKruBound)>(dlsym(writer.library, "WqMDMidToKruBound"));
  auto write = reinterpret_cast<decltype(&WqMDMidToKru)>(dlsym(writer.library, "WqMDMidToKru"));
  if (bound == nullptr || write == nullptr) return false;
  std::vector<fs::path> paths;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kCorpusDir, error)) {
    if (entry.path().extension() == ".mid") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    const Bytes smf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto size = static_cast<uint32_t>(smf.size());
    for (int form = 0; form < kFormCount; ++form) {
      Bytes stream(bound(size));
      uint32_t written = 0;
      uint32_t status = write(smf.data(), size, kFormFlags[form], stream.data(), static_cast<uint32_t>(stream.size()),
                              &written, nullptr);
      if (status == WQMD_ERR_BAD_PARAM && kFormFlags[form] == WQMD_WRITE_ZSTD) {
        status = write(smf.data(), size, 0, stream.data(), static_cast<uint32_t>(stream.size()), &written, nullptr);
      }
      if (status != WQMD_OK) Fail("the writer refused " + path.string());
      stream.resize(written);
      streams[form].push_back(std::move(stream));
    }
    outputCapacity = std::max(outputCapacity, 16 * smf.size() + 1024);
  }
  if (streams[0].empty()) Fail(std::string("no corpus in ") + kCorpusDir + " (install openttd-openmsx)");
  return true;
}

uint64_t Input(const Build& build, int form) {
  static Bytes call;
  uint64_t taken = 0;
  for (const Bytes& stream : streams[form]) {
    call.resize(std::max(call.size(), stream.size() + kPiece));
    uint32_t id = 0;
    if (build.open(&id) != WQMD_OK) Fail(build.name + ": WqMDOpen refused");
    size_t pending = 0;
    for (size_t at = 0; at < stream.size();) {
      const size_t take = std::min(kPiece, stream.size() - at);
      std::memcpy(call.data() + pending, stream.data() + at, take);
      at += take;
      pending += take;
      uint32_t consumed = 0;
      if (build.input(id, call.data(), static_cast<uint32_t>(pending), &consumed) != WQMD_OK) {
        Fail(build.name + ": WqMDInputStream refused");
      }
      std::memmove(call.data(), call.data() + consumed, pending - consumed);
      pending -= consumed;
      taken += consumed;
    }
    build.setEof(id);
    build.close(id);
  }
  return taken;
}

uint64_t Info(const Build& build, int form) {
  uint64_t total = 0;
  for (const Bytes& stream : streams[form]) {
    uint32_t ms = 0;
    if (build.streamInfo(stream.data(), static_cast<uint32_t>(stream.size()), &ms) != WQMD_OK) {
      Fail(build.name + ": WqMDGetStreamInfo refused");
    }
    total += ms;
  }
  return total;
}

// Every event of a stream through a Raw handle of the build, 512 a call,
// each batch to each(events, count).
template <typename Each>
void DecodeBatches(const Build& build, const Bytes& stream, Each&& each) {
  static std::vector<WqMDMidiEvent> events(512);
  WqMDRawOpenRecord open{sizeof(WqMDRawOpenRecord), 0};
  WqMDRawHandle handle = nullptr;
  if (build.rawOpen(&handle, &open) != WQMD_OK) Fail(build.name + ": WqMDRawOpen refused");
  const uint8_t* data = stream.data();
  auto left = static_cast<uint32_t>(stream.size());
  for (;;) {
    uint32_t count = 0;
    uint32_t consumed = 0;
    if (build.rawDecode(handle, data, left, events.data(), static_cast<uint32_t>(events.size()), &count, &consumed) !=
        WQMD_OK) {
      break;
    }
    each(events.data(), count);
    data += consumed;
    left -= consumed;
    if (count == 0 && (consumed == 0 || left == 0)) break;
  }
  build.rawClose(handle);
}

uint64_t Events(const Build& build, int form) {
  uint64_t sum = 0;
  for (const Bytes& stream : streams[form]) {
    DecodeBatches(build, stream, [&sum](const WqMDMidiEvent* events, uint32_t count) {
      for (uint32_t i = 0; i < count; ++i) sum += events[i].delay + (events[i].message & 0xFF);
    });
  }
  return sum;
}

uint64_t Convert(const Build& build, int form) {
  static Bytes output;
  output.resize(outputCapacity);
  uint64_t total = 0;
  for (const Bytes& stream : streams[form]) {
    uint32_t size = 0;
    if (build.kruToMid(stream.data(), static_cast<uint32_t>(stream.size()), output.data(),
                       static_cast<uint32_t>(output.size()), &size) != WQMD_OK) {
      Fail(build.name + ": WqMDKruToMid refused");
    }
    total += size;
  }
  return total;
}

// ---- --lateness ----

constexpr const char* kLatenessFile = "keep_on_rolling.mid";
constexpr uint32_t kLeadInMs = 150;

PlayCalls BindPlay(const Build& build) {
  PlayCalls calls;
  Bind(build, calls.startPlay, "WqMDStartPlay");
  Bind(build, calls.heartbeat, "WqMDHeartbeat");
  Bind(build, calls.getReport, "WqMDGetReport");
  Bind(build, calls.terminatePlay, "WqMDTerminatePlay");
  Bind(build, calls.deviceOpen, "WqMDDeviceOpen");
  Bind(build, calls.deviceInput, "WqMDDeviceInput");
  Bind(build, calls.deviceStartPlay, "WqMDDeviceStartPlay");
  Bind(build, calls.deviceStopPlay, "WqMDDeviceStopPlay");
  Bind(build, calls.deviceClose, "WqMDDeviceClose");
  Bind(build, calls.recordedCount, "WqSimRecordedCount");
  Bind(build, calls.recordedMessages, "WqSimRecordedMessages");
  Bind(build, calls.recordingClear, "WqSimRecordingClear");
  return calls;
}

// Every event of a stream, in the order the player sends them.
std::vector<WqMDMidiEvent> StreamEvents(const Build& build, const Bytes& stream) {
  std::vector<WqMDMidiEvent> all;
  DecodeBatches(build, stream,
                [&all](const WqMDMidiEvent* events, uint32_t count) { all.insert(all.end(), events, events + count); });
  return all;
}

// The send times of the channel messages the sink recorded, in order.
std::vector<uint64_t> RecordedSends(const PlayCalls& calls, const std::vector<WqMDMidiEvent>& events) {
  std::vector<WqSimRecordedMessage> recorded(calls.recordedCount());
  recorded.resize(calls.recordedMessages(0, recorded.data(), static_cast<uint32_t>(recorded.size())));
  std::vector<uint64_t> sent;
  for (const WqSimRecordedMessage& entry : recorded) {
    if (entry.kind != 0 || sent.size() >= events.size()) continue;
    if (entry.message != events[sent.size()].message) Fail("a recorded message differs from the event played");
    sent.push_back(entry.monotonicNs);
  }
  return sent;
}

void PlayerLateness(const Build& build, const PlayCalls& calls, const Bytes& stream,
                    const std::vector<WqMDMidiEvent>& events, uint32_t seconds, std::vector<double>* lateness) {
  uint32_t id = 0;
  if (build.open(&id) != WQMD_OK) Fail(build.name + ": WqMDOpen refused");
  for (size_t at = 0; at < stream.size();) {
    uint32_t consumed = 0;
    if (build.input(id, stream.data() + at, static_cast<uint32_t>(stream.size() - at), &consumed) != WQMD_OK ||
        consumed == 0) {
      Fail(build.name + ": WqMDInputStream refused");
    }
    at += consumed;
  }
  build.setEof(id);
  calls.recordingClear();
  const uint64_t start = MonotonicNs();
  if (calls.startPlay(id, 0) != WQMD_OK) Fail(build.name + ": WqMDStartPlay refused (no recording output?)");
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    calls.heartbeat();
    WqMDStreamReport report{};
    calls.getReport(id, &report, sizeof report);
    if (report.state != WQMD_STATE_PLAYING) break;
    if (MonotonicNs() - start > uint64_t{seconds} * 1000000000u) {
      uint32_t position = 0;
      calls.terminatePlay(id, &position);
      break;
    }
  }
  const std::vector<uint64_t> sent = RecordedSends(calls, events);
  build.close(id);
  int64_t scheduleStart = INT64_MAX;
  uint64_t offset = 0;
  for (size_t k = 0; k < sent.size(); ++k) {
    if (k > 0) offset += uint64_t{events[k].delay} * 1000000u;
    scheduleStart = std::min(scheduleStart, static_cast<int64_t>(sent[k] - offset));
  }
  offset = 0;
  for (size_t k = 0; k < sent.size(); ++k) {
    if (k > 0) offset += uint64_t{events[k].delay} * 1000000u;
    lateness->push_back(static_cast<double>(static_cast<int64_t>(sent[k] - offset) - scheduleStart) / 1e6);
  }
}

// Against the due time, and against the millisecond schedule the handle
// counts in (the start rounded down to the millisecond of timeGetTime), which
// leaves out the sub-millisecond phase of the start.
void DeviceLateness(const Build& build, const PlayCalls& calls, const std::vector<WqMDMidiEvent>& music,
                    std::vector<double>* lateness, std::vector<double>* onSchedule) {
  WqMDDeviceHandle handle = nullptr;
  const WqMDDeviceConfig config{12, 4, 2000};
  if (calls.deviceOpen(&handle, &config) != WQMD_OK) Fail(build.name + ": WqMDDeviceOpen refused");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  calls.recordingClear();
  size_t fed = 0;
  auto feed = [&] {
    uint32_t taken = 0;
    if (fed < music.size()) {
      calls.deviceInput(handle, music.data() + fed, static_cast<uint32_t>(music.size() - fed), 250, &taken);
    }
    fed += taken;
  };
  feed();
  const uint64_t start = MonotonicNs();
  calls.deviceStartPlay(handle);
  uint64_t totalMs = 0;
  for (const WqMDMidiEvent& event : music) totalMs += event.delay;
  while (MonotonicNs() - start < (totalMs + 300) * 1000000u) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    feed();
  }
  uint32_t played = 0;
  calls.deviceStopPlay(handle, &played);
  calls.deviceClose(handle);
  const std::vector<uint64_t> sent = RecordedSends(calls, music);
  if (sent.size() != music.size()) Fail(build.name + ": the device path lost messages");
  const uint64_t scheduleStart = start / 1000000u * 1000000u;
  uint64_t dueMs = 0;
  for (size_t k = 1; k < sent.size(); ++k) {
    dueMs += music[k].delay;
    lateness->push_back(static_cast<double>(static_cast<int64_t>(sent[k] - start - dueMs * 1000000u)) / 1e6);
    onSchedule->push_back(static_cast<double>(static_cast<int64_t>(sent[k] - scheduleStart - dueMs * 1000000u)) / 1e6);
  }
}

int RunLateness(uint32_t seconds, uint32_t rounds) {
  const Build& first = builds.front();
  const std::string path = std::string(kCorpusDir) + "/" + kLatenessFile;
  std::ifstream in(path, std::ios::binary);
  const Bytes smf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (smf.empty()) Fail("cannot read " + path);
  auto bound = reinterpret_cast<decltype(&WqMDMidToKruBound)>(dlsym(first.library, "WqMDMidToKruBound"));
  auto write = reinterpret_cast<decltype(&WqMDMidToKru)>(dlsym(first.library, "WqMDMidToKru"));
  if (bound == nullptr || write == nullptr) Fail(first.name + " has no writer");
  Bytes stream(bound(static_cast<uint32_t>(smf.size())));
  uint32_t written = 0;
  if (write(smf.data(), static_cast<uint32_t>(smf.size()), 0, stream.data(), static_cast<uint32_t>(stream.size()),
            &written, nullptr) != WQMD_OK) {
    Fail("the writer refused " + path);
  }
  stream.resize(written);
  const std::vector<WqMDMidiEvent> events = StreamEvents(first, stream);
  // The device's music: a lead-in marker, then the first seconds of the file.
  std::vector<WqMDMidiEvent> music{{0, 1, 0x0000B0u | (121u << 8)}};
  uint64_t ms = 0;
  for (const WqMDMidiEvent& event : events) {
    ms += event.delay;
    if (ms > uint64_t{seconds} * 1000) break;
    music.push_back({music.size() == 1 ? kLeadInMs : event.delay, 1, event.message});
  }

  std::vector<PlayCalls> calls;
  for (const Build& build : builds) calls.push_back(BindPlay(build));
  // [build][round]: each play's lateness.
  using Rounds = std::vector<std::vector<std::vector<double>>>;
  Rounds player(builds.size(), std::vector<std::vector<double>>(rounds));
  Rounds device = player;
  Rounds deviceSchedule = player;
  for (uint32_t round = 0; round < rounds; ++round) {
    for (size_t turn = 0; turn < builds.size(); ++turn) {
      const size_t b = (turn + round) % builds.size();
      PlayerLateness(builds[b], calls[b], stream, events, seconds, &player[b][round]);
      DeviceLateness(builds[b], calls[b], music, &device[b][round], &deviceSchedule[b][round]);
      std::fprintf(stderr, "round %u: %s played\n", round + 1, builds[b].name.c_str());
    }
  }
  // Each figure of each play, then per build the median of the plays'
  // figures: a play that a busy machine stalled moves it by one place only.
  std::printf("%s, %u s a play, %u rounds; the median over the plays of each figure, [the plays' range]\n\n",
              kLatenessFile, seconds, rounds);
  std::printf("| lateness, ms | build | messages a play | median | 99th | max |\n|---|---|---:|---:|---:|---:|\n");
  const struct {
    const char* name;
    const Rounds* plays;
  } rows[] = {{"player", &player}, {"device", &device}, {"device, ms schedule", &deviceSchedule}};
  for (const auto& row : rows) {
    for (size_t b = 0; b < builds.size(); ++b) {
      std::vector<double> medians, p99s, maxes;
      for (const std::vector<double>& play : (*row.plays)[b]) {
        const Figures f = Percentiles(play);
        medians.push_back(f.median);
        p99s.push_back(f.p99);
        maxes.push_back(f.max);
      }
      auto cell = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.3f [%.3f, %.3f]", values[values.size() / 2], values.front(), values.back());
        return std::string(text);
      };
      std::printf("| %s | %s | %zu | %s | %s | %s |\n", row.name, builds[b].name.c_str(), (*row.plays)[b][0].size(),
                  cell(medians).c_str(), cell(p99s).c_str(), cell(maxes).c_str());
    }
  }
  return 0;
}

using Work = uint64_t (*)(const Build&, int);

struct NamedWork {
  const char* name;
  Work work;
};
constexpr NamedWork kWork[] = {{"input", Input}, {"info", Info}, {"events", Events}, {"convert", Convert}};
constexpr const char* kForms[kFormCount] = {"plain", "zstd", "compressed"};

Work WorkNamed(const std::string& name) {
  for (const NamedWork& w : kWork) {
    if (name == w.name) return w.work;
  }
  Fail("no work called " + name);
}

int FormNamed(const std::string& name) {
  for (int form = 0; form < kFormCount; ++form) {
    if (name == kForms[form]) return form;
  }
  Fail("no form called " + name);
}

// Kept out of line: callgrind counts from its entry.
__attribute__((noinline)) uint64_t RunPasses(Work work, const Build& build, int form, int count) {
  uint64_t result = 0;
  for (int i = 0; i < count; ++i) result += work(build, form);
  return result;
}

void LoadAll(int first, int argc, char** argv, int* endOut) {
  int at = first;
  while (at < argc && argv[at][0] != '-' && std::strchr(argv[at], '=') != nullptr) builds.push_back(Load(argv[at++]));
  *endOut = at;
  if (builds.empty()) Fail("no NAME=LIBRARY given");
  for (const Build& build : builds) {
    if (WriteCorpus(build)) return;
  }
  Fail("no build has the writer (WqMDMidToKru)");
}

}  // namespace

int main(int argc, char** argv) {
  int end = 0;
  if (argc > 1 && std::strcmp(argv[1], "--lateness") == 0) {
    if (argc < 5) Fail("--lateness SECONDS ROUNDS NAME=LIBRARY...");
    // Read by every build as it loads: the real timer, the recording sink.
    setenv("WQMD_PLATFORM", "system", 1);
    setenv("WQMD_MIDI_OUT", "record", 1);
    const auto seconds = static_cast<uint32_t>(std::atoi(argv[2]));
    const auto rounds = static_cast<uint32_t>(std::atoi(argv[3]));
    if (seconds == 0 || rounds == 0) Fail("--lateness wants at least 1 second and 1 round");
    LoadAll(4, argc, argv, &end);
    return RunLateness(seconds, rounds);
  }
  if (argc > 1 && std::strcmp(argv[1], "--passes") == 0) {
    if (argc < 6) Fail("--passes OP FORM COUNT NAME=LIBRARY...");
    const Work work = WorkNamed(argv[2]);
    const int form = FormNamed(argv[3]);
    const int count = std::atoi(argv[4]);
    LoadAll(5, argc, argv, &end);
    const Build& build = builds.front();
    work(build, form);  // warm-up: the codec's context, the first touch of every buffer
    std::printf("%s %s %s: %llu\n", build.name.c_str(), argv[2], argv[3],
                static_cast<unsigned long long>(RunPasses(work, build, form, count)));
    return 0;
  }
  LoadAll(1, argc, argv, &end);
  for (const NamedWork& w : kWork) {
    for (int form = 0; form < kFormCount; ++form) {
      for (size_t b = 0; b < builds.size(); ++b) {
        const std::string name = std::string(w.name) + "/" + kForms[form] + "/" + builds[b].name;
        const Work work = w.work;
        benchmark::RegisterBenchmark(name.c_str(), [work, b, form](benchmark::State& state) {
          for (auto _ : state) benchmark::DoNotOptimize(work(builds[b], form));
        })->Unit(benchmark::kMicrosecond);
      }
    }
  }
  std::vector<char*> rest{argv[0]};
  for (int i = end; i < argc; ++i) rest.push_back(argv[i]);
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
