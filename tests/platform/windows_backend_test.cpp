// The Windows back end under the real system (Wine in the build), with
// stand-ins for the winmm calls where a race has to be provoked, and the
// DLL's process notifications.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/backend.h"
#include "platform/windows/system_backend.h"
#include "wqmd.h"
#include "wqmd_sim.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved);

namespace wqmd::platform {
namespace {

// A timer service that hands every event's cookie back and, when asked,
// fires the event before it returns its id, as a busy system may.
struct FakeTimers {
  UINT nextId = 100;
  int fireBeforeReturn = 0;
  std::vector<DWORD_PTR> cookies;
};
FakeTimers fakeTimers;

MMRESULT WINAPI FakeSetEvent(UINT, UINT, LPTIMECALLBACK callback, DWORD_PTR cookie, UINT) {
  const UINT id = fakeTimers.nextId++;
  fakeTimers.cookies.push_back(cookie);
  for (int i = 0; i < fakeTimers.fireBeforeReturn; ++i) callback(id, 0, cookie, 0, 0);
  return id;
}
MMRESULT WINAPI FakeKillEvent(UINT) { return MMSYSERR_NOERROR; }

std::vector<uint32_t> delivered;
void Record(uint32_t timerId, uint32_t, uintptr_t, uintptr_t, uintptr_t) { delivered.push_back(timerId); }

class WindowsTimers : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = WinmmCalls();
    WinmmCalls().timeSetEvent = FakeSetEvent;
    WinmmCalls().timeKillEvent = FakeKillEvent;
    fakeTimers = FakeTimers{};
    delivered.clear();
  }
  void TearDown() override { WinmmCalls() = saved_; }
  core::TimerService& timers_ = SystemBackend().timer;
  SystemCalls saved_;
};

TEST_F(WindowsTimers, AnEventThatFiresBeforeTheIdIsKnownIsDelivered) {
  // One-shot: delivered once, and its slot is free again, which 64 more
  // events (the whole table) show.
  fakeTimers.fireBeforeReturn = 1;
  const uint32_t first = timers_.SetEvent(10, 1, Record, 0, kTimeOneShot);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(delivered, std::vector<uint32_t>{first});
  fakeTimers.fireBeforeReturn = 0;
  std::vector<uint32_t> ids;
  for (int i = 0; i < 64; ++i) ids.push_back(timers_.SetEvent(10, 1, Record, 0, kTimeOneShot));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
  for (uint32_t id : ids) timers_.KillEvent(id);

  // Periodic: the early ticks count, and the event goes on after.
  delivered.clear();
  fakeTimers.fireBeforeReturn = 2;
  const uint32_t periodic = timers_.SetEvent(5, 1, Record, 0, kTimePeriodic);
  TimerTrampoline(periodic, 0, fakeTimers.cookies.back(), 0, 0);
  EXPECT_EQ(delivered, (std::vector<uint32_t>{periodic, periodic, periodic}));
  timers_.KillEvent(periodic);
}

TEST_F(WindowsTimers, ALateCallOfAKilledEventReachesNobody) {
  const uint32_t old = timers_.SetEvent(5, 1, Record, 0, kTimePeriodic);
  const DWORD_PTR oldCookie = fakeTimers.cookies.back();
  timers_.KillEvent(old);
  TimerTrampoline(old, 0, oldCookie, 0, 0);
  // The slot armed again, the new event still pending or known: the old
  // event's call is not the new one's.
  const uint32_t next = timers_.SetEvent(5, 1, Record, 0, kTimePeriodic);
  ASSERT_EQ(fakeTimers.cookies.back() % 64, oldCookie % 64) << "the test wants the same slot again";
  TimerTrampoline(old, 0, oldCookie, 0, 0);
  TimerTrampoline(next, 0, oldCookie, 0, 0);
  EXPECT_TRUE(delivered.empty());
  TimerTrampoline(next, 0, fakeTimers.cookies.back(), 0, 0);
  EXPECT_EQ(delivered, std::vector<uint32_t>{next});
  timers_.KillEvent(next);
}

// midiOutOpen that takes its time, so that two threads overlap in it.
std::atomic<uintptr_t> fakeOutputs{0x1000};
MMRESULT WINAPI SlowOpen(LPHMIDIOUT handle, UINT, DWORD_PTR, DWORD_PTR, DWORD) {
  Sleep(2);
  *handle = reinterpret_cast<HMIDIOUT>(fakeOutputs.fetch_add(4));
  return MMSYSERR_NOERROR;
}
MMRESULT WINAPI FakeClose(HMIDIOUT) { return MMSYSERR_NOERROR; }
MMRESULT WINAPI FailingOpen(LPHMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD) { return MMSYSERR_ALLOCATED; }

TEST(WindowsOutputs, TwoThreadsOpeningAtOnceGetDistinctSlots) {
  const SystemCalls saved = WinmmCalls();
  WinmmCalls().midiOutOpen = SlowOpen;
  WinmmCalls().midiOutClose = FakeClose;
  core::MidiOutService& outputs = SystemBackend().midiOut;

  std::vector<MidiOutHandle> handles[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&outputs, &handles, t] {
      for (int i = 0; i < 16; ++i) {
        MidiOutHandle handle = 0;
        if (outputs.Open(&handle, 0) == MMSYSERR_NOERROR) handles[t].push_back(handle);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<MidiOutHandle> distinct(handles[0].begin(), handles[0].end());
  distinct.insert(handles[1].begin(), handles[1].end());
  EXPECT_EQ(handles[0].size() + handles[1].size(), 32u);
  EXPECT_EQ(distinct.size(), 32u);
  MidiOutHandle extra = 7;
  EXPECT_EQ(outputs.Open(&extra, 0), static_cast<uint32_t>(MMSYSERR_NOMEM));
  EXPECT_EQ(extra, 0u);
  for (MidiOutHandle handle : distinct) EXPECT_EQ(outputs.Close(handle), static_cast<uint32_t>(MMSYSERR_NOERROR));

  // A failed open gives its slot back.
  WinmmCalls().midiOutOpen = FailingOpen;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(outputs.Open(&extra, 0), static_cast<uint32_t>(MMSYSERR_ALLOCATED));
  WinmmCalls().midiOutOpen = SlowOpen;
  EXPECT_EQ(outputs.Open(&extra, 0), static_cast<uint32_t>(MMSYSERR_NOERROR));
  EXPECT_EQ(extra & 0xFF, 1u);  // the first slot, under a new generation
  outputs.Close(extra);
  WinmmCalls() = saved;
}

TEST(WindowsProfile, ValuesComeFromWinIni) {
  ASSERT_TRUE(WriteProfileStringA("VORSKv10", "WqmdTestKey", "1234"));
  char value[80] = {};
  const uint32_t length = SystemBackend().GetProfileString("VORSKv10", "WqmdTestKey", "0", value, sizeof value);
  WriteProfileStringA("VORSKv10", "WqmdTestKey", nullptr);
  EXPECT_EQ(length, 4u);
  EXPECT_STREQ(value, "1234");
  EXPECT_EQ(SystemBackend().GetProfileString("VORSKv10", "WqmdTestKey", "absent", value, sizeof value), 6u);
  EXPECT_STREQ(value, "absent");
}

TEST(WindowsDll, DetachAtProcessExitLeavesTheEngineAlone) {
  WqSimActivate();
  WqSimProcessAttach();
  ASSERT_NE(wqmd::engine, nullptr);
  // The process is ending: nothing is shut down, nothing waited for.
  DllMain(nullptr, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
  EXPECT_NE(wqmd::engine, nullptr);
  // FreeLibrary: the engine is shut down.
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  EXPECT_EQ(wqmd::engine, nullptr);
}

std::vector<uint32_t> JournalOps() {
  std::vector<WqSimCall> calls(WqSimCallCount());
  calls.resize(WqSimCalls(0, calls.data(), static_cast<uint32_t>(calls.size())));
  std::vector<uint32_t> ops;
  for (const WqSimCall& call : calls) ops.push_back(call.op);
  return ops;
}

TEST(WindowsDll, AttachLeavesTheStartUpToTheFirstEntryPointThatNeedsIt) {
  WqSimActivate();
  WqSimProcessAttach();
  while (wqmd::engine != nullptr) WqSimProcessDetach();
  WqSimClearCalls();

  // Under the loader lock: no device, profile or memory call at all.
  DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
  EXPECT_EQ(JournalOps(), std::vector<uint32_t>{});
  EXPECT_EQ(wqmd::engine, nullptr);

  // Two hosts' threads at once: one start-up, which both then see.
  uint32_t ids[2] = {};
  uint32_t statuses[2] = {};
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) threads[t] = std::thread([&, t] { statuses[t] = WqMDOpen(&ids[t]); });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(statuses[0], WQMD_OK);
  EXPECT_EQ(statuses[1], WQMD_OK);
  ASSERT_NE(wqmd::engine, nullptr);
  EXPECT_EQ(wqmd::engine->refCount, 1u);
  const std::vector<uint32_t> ops = JournalOps();
  EXPECT_NE(std::find(ops.begin(), ops.end(), WQSIM_MIDI_GETNUMDEVS), ops.end());
  EXPECT_EQ(std::count(ops.begin(), ops.end(), WQSIM_PROFILE_READ), 4);
  WqMDClose(ids[0]);
  WqMDClose(ids[1]);

  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  EXPECT_EQ(wqmd::engine, nullptr);

  // A load that nothing used: the unload has nothing to shut down.
  DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
  DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
  EXPECT_EQ(wqmd::engine, nullptr);
  WqMDStartUp();
  EXPECT_EQ(wqmd::engine->refCount, 1u) << "the unused load's start-up ran after its unload";
  WqMDShutDown();
}

}  // namespace
}  // namespace wqmd::platform
