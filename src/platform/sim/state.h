// The simulation's state and its fault-injecting layer: the scripted
// devices, the virtual clock with its timer queue, the injected faults and
// the journal of every call.  Every simulated service answers an injected
// fault first (Failing), does its work on this state and journals the call.
// Deterministic and single-threaded: timer callbacks run on the thread that
// advances the clock, which is the host thread and the timer thread in turn.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/timer_queue.h"
#include "platform/platform.h"
#include "wqmd_sim.h"

namespace wqmd::platform::sim {

inline constexpr uint32_t kOpCount = WQSIM_PROFILE_READ + 1;
inline constexpr uint32_t kDefaultSupport = kMidiCapsVolume | kMidiCapsLrVolume;

struct Fault {
  uint32_t count;
  uint32_t status;
};

struct SimState {
  // The virtual clock: ticks are the milliseconds advanced since activation,
  // on which the timer queue runs; timeGetTime answers clockBase + ticks, so
  // that setting the clock leaves every pending event the time it still has
  // to wait.
  uint64_t ticks = 0;
  uint32_t clockBase = 0;
  core::TimerQueue timers;
  uint32_t timerMinPeriod = 1;
  int32_t periodBalance = 0;

  uint32_t deviceCount = 1;
  uint32_t mapperSupport = kDefaultSupport;
  std::vector<uint32_t> deviceSupport{kDefaultSupport};
  std::map<uint32_t, uint32_t> capsFailure;  // device id -> non-zero while queries fail
  std::map<uint32_t, uint32_t> volume;       // device id -> value; absent = 0xFFFFFFFF
  uint32_t nextHandle = 1;
  std::map<uint32_t, uint32_t> openOutputs;  // handle -> device id
  std::string mapperChoice;  // the host's words; "none" leaves the mapper without an output
  std::map<std::string, std::string> outputOptions;

  std::map<std::string, std::string> profile;

  std::array<Fault, kOpCount> faults{};
  uint32_t allocSkip = 0;
  uint32_t allocFailCount = 0;
  uint32_t allocFailSize = 0;
  uint32_t allocFailSizeCount = 0;

  std::vector<WqSimCall> journal;
};

// The one state, built on first use and never destroyed.
SimState& State();
// Puts everything back to its defaults, the count of live blocks aside.
void Reset();

// The virtual time that timeGetTime answers.
inline uint32_t Clock() { return State().clockBase + static_cast<uint32_t>(State().ticks); }

void Journal(uint32_t op, uint32_t arg0, uint32_t arg1, uint32_t arg2, uint32_t result);
// True when an injected failure answers this call; status receives it.
bool Failing(uint32_t op, uint32_t* status);

// The next count calls of op fail with status; count 0 clears the fault.
void Fail(uint32_t op, uint32_t count, uint32_t status);
uint32_t CallCount();
// Copies journal entries from first on; answers how many.
uint32_t Calls(uint32_t first, WqSimCall* out, uint32_t max);
void ClearCalls();

}  // namespace wqmd::platform::sim
