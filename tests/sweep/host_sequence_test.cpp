// A whole host session through the public interface on the simulation:
// start, open, a corpus stream handed in piece by piece, a few virtual
// seconds of play, conversion, measurement, Raw and Aux handles, a device
// handle, close, shut down.  It is run with the Nth allocation refused for
// every N, with every allocation from the Nth on refused, and with each
// platform operation failing during each step.  Whatever fails, every status
// is one the header names, nothing crashes, and once the engine is shut down
// every block it took is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"

namespace wqmd {
namespace {

using test::Bytes;

// Every status of the headers has a name; the library passes the system
// timer's TIMERR_NOCANDO (97) on unchanged as well.
bool IsDocumented(uint32_t status) { return status == 97u || std::strcmp(WqMDStatusName(status), "unknown") != 0; }

// The statuses one run of the session was given, by the step that got them.
struct SessionRun {
  std::vector<std::pair<std::string, uint32_t>> statuses;
  uint32_t Take(const char* what, uint32_t status) {
    statuses.emplace_back(what, status);
    return status;
  }
  bool AllOk() const {
    return std::all_of(statuses.begin(), statuses.end(), [](const auto& s) { return s.second == WQMD_OK; });
  }
};

// The session, one step after another; before and after each step the
// hook may arm or clear a fault.  A host goes on with what it still has
// when a step fails, as a careful host would.
class Session {
 public:
  using Hook = std::function<void(size_t step, bool before)>;

  explicit Session(const Bytes& stream) : stream_(stream) {}

  SessionRun Play(const Hook& hook) {
    SessionRun run;
    uint32_t id = 0;
    WqMDRawHandle raw = nullptr;
    WqMDRawHandle aux = nullptr;
    WqMDDeviceHandle device = nullptr;
    const std::vector<std::function<void()>> steps = {
        [&] { run.Take("WqMDStartUp", WqMDStartUp()); },
        [&] { run.Take("WqMDOpen", WqMDOpen(&id)); },
        [&] { InputInPieces(id, &run); },
        [&] { run.Take("WqMDSetEOFMark", WqMDSetEOFMark(id)); },
        [&] { run.Take("WqMDStartPlay", WqMDStartPlay(id, 0)); },
        [&] { PlayFor(2000, &run); },
        [&] {
          uint32_t position = 0;
          run.Take("WqMDTerminatePlay", WqMDTerminatePlay(id, &position));
        },
        [&] { Convert(&run); },
        [&] {
          uint32_t duration = 0;
          run.Take("WqMDGetStreamInfo", WqMDGetStreamInfo(stream_.data(), Size(), &duration));
        },
        [&] { DecodeRaw(&raw, &run); },
        [&] { DecodeAux(&aux, &run); },
        [&] { OpenDevice(&device, &run); },
        [&] { PlayDevice(device, &run); },
        [&] { run.Take("WqMDDeviceClose", WqMDDeviceClose(device)); },
        [&] { run.Take("WqMDClose", WqMDClose(id)); },
        [&] { run.Take("WqMDShutDown", WqMDShutDown()); },
    };
    for (size_t step = 0; step < steps.size(); ++step) {
      hook(step, true);
      steps[step]();
      hook(step, false);
    }
    return run;
  }

  static constexpr size_t kSteps = 16;

 private:
  uint32_t Size() const { return static_cast<uint32_t>(stream_.size()); }

  void InputInPieces(uint32_t id, SessionRun* run) {
    Bytes pending;
    for (size_t at = 0; at < stream_.size(); at += 300) {
      pending.insert(pending.end(), stream_.begin() + at, stream_.begin() + std::min(stream_.size(), at + 300));
      uint32_t consumed = 0;
      if (run->Take("WqMDInputStream", WqMDInputStream(id, pending.data(), static_cast<uint32_t>(pending.size()),
                                                       &consumed)) != WQMD_OK) {
        return;
      }
      pending.erase(pending.begin(), pending.begin() + consumed);
    }
  }

  void PlayFor(uint32_t ms, SessionRun* run) {
    for (uint32_t t = 0; t < ms; t += 10) {
      WqSimAdvance(10);
      WqMDHeartbeat();
    }
    WqMDPlayerStatus status{};
    run->Take("WqMDStatus", WqMDStatus(&status, sizeof status));
  }

  void Convert(SessionRun* run) {
    uint32_t estimate = 0;
    run->Take("WqMDEstimateMidSize", WqMDEstimateMidSize(Size(), &estimate));
    Bytes smf(std::max<uint32_t>(estimate, 4096) * 4);
    uint32_t written = 0;
    run->Take("WqMDKruToMid",
              WqMDKruToMid(stream_.data(), Size(), smf.data(), static_cast<uint32_t>(smf.size()), &written));
  }

  void DecodeRaw(WqMDRawHandle* raw, SessionRun* run) {
    WqMDRawOpenRecord open{sizeof open, 0};
    if (run->Take("WqMDRawOpen", WqMDRawOpen(raw, &open)) == WQMD_OK) {
      std::vector<WqMDMidiEvent> events(512);
      uint32_t count = 0;
      uint32_t consumed = 0;
      run->Take("WqMDRawDecode", WqMDRawDecode(*raw, stream_.data(), Size(), events.data(), 512, &count, &consumed));
    }
    run->Take("WqMDRawClose", WqMDRawClose(*raw));
  }

  void DecodeAux(WqMDRawHandle* aux, SessionRun* run) {
    if (run->Take("WqMDAuxOpen", WqMDAuxOpen(aux)) == WQMD_OK) {
      uint32_t time = 0;
      uint32_t consumed = 0;
      run->Take("WqMDAuxDecode", WqMDAuxDecode(*aux, stream_.data(), Size(), &time, &consumed));
    }
    run->Take("WqMDAuxClose", WqMDAuxClose(*aux));
  }

  void OpenDevice(WqMDDeviceHandle* device, SessionRun* run) {
    WqMDDeviceCaps caps{sizeof caps, 0, 0, 0};
    run->Take("WqMDDeviceGetCaps", WqMDDeviceGetCaps(&caps));
    WqMDDeviceConfig config{sizeof config, 4, 64};
    run->Take("WqMDDeviceOpen", WqMDDeviceOpen(device, &config));
  }

  void PlayDevice(WqMDDeviceHandle device, SessionRun* run) {
    std::vector<WqMDMidiEvent> events;
    for (uint32_t i = 0; i < 100; ++i) {
      events.push_back({10, 1, 0x00406090u + (i % 12) * 0x100});
      events.push_back({10, 1, 0x00006080u + (i % 12) * 0x100});
    }
    uint32_t taken = 0;
    run->Take("WqMDDeviceInput",
              WqMDDeviceInput(device, events.data(), static_cast<uint32_t>(events.size()), 0, &taken));
    run->Take("WqMDDeviceStartPlay", WqMDDeviceStartPlay(device));
    WqSimAdvance(500);
    WqMDDeviceReport report{sizeof report, 0, 0, 0};
    run->Take("WqMDDeviceGetReport", WqMDDeviceGetReport(device, &report));
    uint32_t played = 0;
    run->Take("WqMDDeviceStopPlay", WqMDDeviceStopPlay(device, &played));
  }

  const Bytes& stream_;
};

class HostSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no MIDI corpus in " << test::kCorpusDir;
    const auto small = std::find_if(files.begin(), files.end(), [](const std::string& path) {
      return path.find("train_filled_with_cash") != std::string::npos;
    });
    stream_ = test::CorpusKruStream(small != files.end() ? *small : files.front());
    ASSERT_FALSE(stream_.empty());
  }

  // One run on a fresh simulation, from a process without an engine; the
  // hook arms the fault.  Checks what every run must keep; unless the
  // platform itself failed, no output, timer or timer period is left behind
  // either (an output whose close failed stays open, for one).
  SessionRun RunOnce(const std::string& label, const Session::Hook& hook, bool platformFails = false) {
    WqSimActivate();
    WqSimProcessAttach();
    WqSimProcessDetach();
    const uint32_t liveBefore = WqSimLiveAllocations();
    SessionRun run = Session(stream_).Play(hook);
    WqSimFailAlloc(0, 0);
    for (uint32_t op = WQSIM_MIDI_GETNUMDEVS; op <= WQSIM_PROFILE_READ; ++op) WqSimFail(op, 0, 0);
    for (const auto& [what, status] : run.statuses) {
      EXPECT_TRUE(IsDocumented(status)) << label << ": " << what << " answered " << status;
    }
    // What a timer that could not be killed may still reach stays allocated
    // for good; everything else comes back.
    if (ATimerWasNeverKilled()) {
      EXPECT_GE(WqSimLiveAllocations(), liveBefore) << label;
    } else {
      EXPECT_EQ(WqSimLiveAllocations(), liveBefore) << label;
    }
    if (!platformFails) {
      EXPECT_EQ(WqSimOpenOutputs(), 0u) << label;
      EXPECT_EQ(WqSimActiveTimers(), 0u) << label;
      EXPECT_EQ(WqSimPeriodBalance(), 0) << label;
    }
    return run;
  }

  static std::vector<WqSimCall> Journal() {
    std::vector<WqSimCall> calls(WqSimCallCount());
    calls.resize(WqSimCalls(0, calls.data(), static_cast<uint32_t>(calls.size())));
    return calls;
  }

  static bool AnAllocationWasRefused() {
    const std::vector<WqSimCall> calls = Journal();
    return std::any_of(calls.begin(), calls.end(),
                       [](const WqSimCall& call) { return call.op == WQSIM_SYSTEM_ALLOC && call.result == 0; });
  }

  // A timer event whose last kill failed (the simulation also refuses the
  // kill of a one-shot event that has fired, or whose firing it skipped).
  static bool ATimerWasNeverKilled() {
    std::vector<uint32_t> unkilled;
    for (const WqSimCall& call : Journal()) {
      if (call.op != WQSIM_TIME_KILLEVENT) continue;
      unkilled.erase(std::remove(unkilled.begin(), unkilled.end(), call.arg0), unkilled.end());
      if (call.result != 0) unkilled.push_back(call.arg0);
    }
    return !unkilled.empty();
  }

  // Refuses allocations from the Nth on (`count` of them), for N = 0, 1, ...
  // until a run completes without a refusal.
  void SweepAllocations(uint32_t count) {
    for (uint32_t n = 0;; ++n) {
      const std::string label = "allocation " + std::to_string(n) + " on refused (" + std::to_string(count) + ")";
      RunOnce(label, [&](size_t step, bool before) {
        if (step == 0 && before) WqSimFailAlloc(n, count);
      });
      if (::testing::Test::HasFailure() || !AnAllocationWasRefused()) return;
      ASSERT_LT(n, 100000u) << "the session never completes";
    }
  }

  Bytes stream_;
};

TEST_F(HostSequenceTest, CompletesCleanlyWithoutFaults) {
  const SessionRun run = RunOnce("no fault", [](size_t, bool) {});
  for (const auto& [what, status] : run.statuses) EXPECT_EQ(status, WQMD_OK) << what;
  // The session is worth sweeping only if it reaches every step's work.
  EXPECT_GT(run.statuses.size(), Session::kSteps);
  EXPECT_TRUE(run.AllOk());
}

TEST_F(HostSequenceTest, SurvivesTheNthAllocationRefused) { SweepAllocations(1); }

TEST_F(HostSequenceTest, SurvivesEveryAllocationFromTheNthOnRefused) { SweepAllocations(0xFFFFFFFFu); }

TEST_F(HostSequenceTest, SurvivesEachPlatformOperationFailingDuringEachStep) {
  struct Fault {
    uint32_t op;
    uint32_t status;
  };
  // Every operation with a failure its real counterpart gives; a failed
  // timeSetEvent answers 0 whatever the status.
  const Fault faults[] = {
      {WQSIM_MIDI_GETNUMDEVS, 0},    {WQSIM_MIDI_GETDEVCAPS, 2}, {WQSIM_MIDI_OPEN, 4},
      {WQSIM_MIDI_SHORTMSG, 5},      {WQSIM_MIDI_RESET, 5},      {WQSIM_MIDI_CLOSE, 5},
      {WQSIM_MIDI_GETVOLUME, 6},     {WQSIM_MIDI_SETVOLUME, 6},  {WQSIM_TIME_GETDEVCAPS, 97},
      {WQSIM_TIME_BEGINPERIOD, 97},  {WQSIM_TIME_ENDPERIOD, 97}, {WQSIM_TIME_SETEVENT, 0},
      {WQSIM_TIME_KILLEVENT, 6},     {WQSIM_TIMER_FIRE, 1},      {WQSIM_PROFILE_READ, 0},
  };
  for (const Fault& fault : faults) {
    for (size_t faulty = 0; faulty < Session::kSteps; ++faulty) {
      for (uint32_t count : {1u, 0xFFFFFFFFu}) {
        const std::string label = "operation " + std::to_string(fault.op) + " failing " +
                                  (count == 1 ? "once" : "throughout") + " in step " + std::to_string(faulty);
        RunOnce(label, [&](size_t step, bool before) {
          if (step == faulty) WqSimFail(fault.op, before ? count : 0, fault.status);
        }, true);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace wqmd
