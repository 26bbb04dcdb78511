// The simulated platform: a virtual millisecond clock, scripted MIDI devices,
// fault injection per operation and a journal of every call.  It is
// deterministic and single-threaded: timer callbacks run on the thread that
// calls WqSimAdvance, which is the host thread and the timer thread in turn.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/backend.h"
#include "platform/core/immortal.h"
#include "wqmd_sim.h"

namespace wqmd::platform {
namespace {

// Runs a whole back end from one SimState: the SimBackend methods serve the engine, and the
// exported WqSim functions let a host script the same state and read it back. A typical back end
// call consults Failing, then checks its arguments and acts on the state, and ends in Journal with
// the outcome. Time moves only through WqSimSetClock and WqSimAdvance, and the latter fires the
// timers that fall due at each step. Memory blocks are tracked outside SimState and under a lock,
// because they may outlive a reset or be freed by another back end.
inline constexpr uint32_t kOpCount = WQSIM_PROFILE_READ + 1;
inline constexpr uint32_t kTimerMaxPeriod = 1000000;
inline constexpr uint32_t kDefaultSupport = kMidiCapsVolume | kMidiCapsLrVolume;
inline constexpr uint32_t kTechnologyMapper = 5;
inline constexpr uint32_t kTechnologySoftwareSynth = 7;

// A scheduled event. due is an absolute clock value that may have wrapped, so it is compared by
// signed difference and not by size. The tie-break uses sequence and not id, because ids restart
// at 1 after wrapping.
struct SimTimer {
  uint32_t id;
  uint32_t due;
  uint32_t delay;
  uint32_t periodic;
  TimerCallback callback;
  uintptr_t user;
  uint64_t sequence;  // creation order, the tie-break between equal due times
};

// The calls still to fail for one operation, and the status that answers them.
struct Fault {
  uint32_t count;
  uint32_t status;
};

// The defaults are the scene a host starts from after a reset: clock 0, one device with both
// volume flags, no faults and an empty journal.
struct SimState {
  uint32_t clock = 0;
  uint32_t deviceCount = 1;
  uint32_t mapperSupport = kDefaultSupport;
  std::vector<uint32_t> deviceSupport{kDefaultSupport};
  std::map<uint32_t, uint32_t> capsFailure;  // device id -> non-zero while queries fail
  uint32_t timerMinPeriod = 1;
  std::map<uint32_t, uint32_t> volume;       // device id -> value; absent = 0xFFFFFFFF
  std::map<std::string, std::string> profile;
  // Indexed by operation number; WqSimFail refuses 0, so it never fills the first entry.
  std::array<Fault, kOpCount> faults{};
  // Counts down only while allocFailCount is not zero.
  uint32_t allocSkip = 0;
  uint32_t allocFailCount = 0;
  uint32_t allocFailSize = 0;
  uint32_t allocFailSizeCount = 0;
  uint32_t nextHandle = 1;
  std::map<uint32_t, uint32_t> openOutputs;  // handle -> device id
  std::vector<SimTimer> timers;
  uint32_t nextTimerId = 1;
  uint64_t nextSequence = 0;
  // Successful begin calls minus successful end calls, whatever their periods; it goes below zero
  // when ends outnumber begins.
  int32_t periodBalance = 0;
  std::vector<WqSimCall> journal;
  std::string mapperChoice;  // the host's words; "none" leaves the mapper without an output
  std::map<std::string, std::string> outputOptions;
};

// Blocks handed out by the simulation, counted across activations.  A block
// may be freed after the back end was switched, so the system back end
// reports frees to this registry too (see SimForgetBlock).
struct LiveBlocks {
  std::mutex lock;
  std::unordered_set<void*> blocks;
};

SimState& State() { return Immortal<SimState>(); }
LiveBlocks& Live() { return Immortal<LiveBlocks>(); }

// Set when the first block is handed out and never cleared, so that until then SimForgetBlock
// returns without taking the lock.
std::atomic<bool> simulationUsed{false};

void Journal(uint32_t op, uint32_t arg0, uint32_t arg1, uint32_t arg2, uint32_t result) {
  SimState& s = State();
  // Stamped with the virtual clock. The journal grows until WqSimClearCalls or a reset empties it.
  s.journal.push_back(WqSimCall{s.clock, op, arg0, arg1, arg2, result});
}

// True when an injected failure answers this call; status receives it.
bool Failing(uint32_t op, uint32_t* status) {
  Fault& fault = State().faults[op];
  if (fault.count == 0) return false;
  // Each answered call uses up one: a count of 2 fails the next two calls and lets the third
  // through. When no fault is pending status is not written, so callers fill it with their normal
  // result beforehand.
  --fault.count;
  *status = fault.status;
  return true;
}

std::string ProfileKey(const char* section, const char* key) {
  // The newline keeps section and key apart, and only ASCII capitals are lowered, so the result
  // does not depend on the locale.
  std::string joined = std::string(section) + '\n' + key;
  for (char& c : joined) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return joined;
}

bool ValidDevice(uint32_t deviceId) {
  // The mapper is valid even when there are no devices; MidiOutOpen therefore checks the count
  // itself.
  if (deviceId == kMidiMapper) return State().mapperChoice != "none";
  return deviceId < State().deviceCount;
}

bool TimerDue(const SimTimer& timer, uint32_t clock) {
  // The signed difference survives a wrap of the clock. With due 5 and clock 0xFFFFFFFE it is -7,
  // so the event waits; at clock 5 it is 0 and the event is due. This holds while the two are less
  // than 2^31 ms apart, far above kTimerMaxPeriod.
  return static_cast<int32_t>(clock - timer.due) >= 0;
}

// Holds no data of its own: everything lives in State() and Live(), which is why ResetSimulation
// need not touch this object.
class SimBackend final : public Backend {
 public:
  uint32_t MidiOutGetNumDevs() override {
    uint32_t result = State().deviceCount;
    // Here the injected status replaces the device count that is returned; it is not an error
    // code.
    Failing(WQSIM_MIDI_GETNUMDEVS, &result);
    Journal(WQSIM_MIDI_GETNUMDEVS, 0, 0, 0, result);
    return result;
  }

  uint32_t MidiOutGetDevCaps(uint32_t deviceId, MidiOutCaps* caps) override {
    SimState& s = State();
    uint32_t status = kMmSysErrNoError;
    uint32_t support = 0;
    // An injected fault ends the chain with its own status and caps unwritten. A bad id comes
    // before a scripted failure, and both before a null caps.
    if (Failing(WQSIM_MIDI_GETDEVCAPS, &status)) {
    } else if (!ValidDevice(deviceId)) {
      status = kMmSysErrBadDeviceId;
    } else if (s.capsFailure.count(deviceId) != 0) {
      status = kMmSysErrNoDriver;
    } else if (caps == nullptr) {
      status = kMmSysErrInvalParam;
    } else {
      bool mapper = deviceId == kMidiMapper;
      // The index is in range because WqSimSetDevices gives deviceSupport one entry for each
      // device.
      support = mapper ? s.mapperSupport : s.deviceSupport[deviceId];
      *caps = MidiOutCaps{};
      caps->support = support;
      caps->technology = mapper ? kTechnologyMapper : kTechnologySoftwareSynth;
      caps->voices = mapper ? 0 : 32;
      caps->channelMask = 0xFFFF;
      if (mapper) {
        std::strcpy(caps->name, "Simulated MIDI mapper");
      } else {
        std::snprintf(caps->name, sizeof caps->name, "Simulated MIDI out %u", deviceId);
      }
    }
    Journal(WQSIM_MIDI_GETDEVCAPS, deviceId, support, 0, status);
    return status;
  }

  uint32_t MidiOutOpen(MidiOutHandle* handle, uint32_t deviceId) override {
    SimState& s = State();
    uint32_t status = kMmSysErrNoError;
    MidiOutHandle given = 0;
    if (Failing(WQSIM_MIDI_OPEN, &status)) {
    } else if (handle == nullptr) {
      status = kMmSysErrInvalParam;
    } else if (!ValidDevice(deviceId) || s.deviceCount == 0) {
      status = kMmSysErrBadDeviceId;
    } else {
      given = s.nextHandle++;
      // Zero is reserved as the handle of a failed open, so the counter passes over it on
      // wrapping.
      if (s.nextHandle == 0) s.nextHandle = 1;
      s.openOutputs[given] = deviceId;
    }
    if (handle != nullptr) *handle = given;
    Journal(WQSIM_MIDI_OPEN, deviceId, given, 0, status);
    return status;
  }

  uint32_t MidiOutShortMsg(MidiOutHandle handle, uint32_t message) override {
    uint32_t status = kMmSysErrNoError;
    // An injected fault replaces the handle check; its status is returned even for a handle that
    // is not open.
    if (!Failing(WQSIM_MIDI_SHORTMSG, &status) && State().openOutputs.count(handle) == 0) {
      status = kMmSysErrInvalHandle;
    }
    Journal(WQSIM_MIDI_SHORTMSG, handle, message, 0, status);
    return status;
  }

  uint32_t MidiOutReset(MidiOutHandle handle) override {
    uint32_t status = kMmSysErrNoError;
    if (!Failing(WQSIM_MIDI_RESET, &status) && State().openOutputs.count(handle) == 0) {
      status = kMmSysErrInvalHandle;
    }
    Journal(WQSIM_MIDI_RESET, handle, 0, 0, status);
    return status;
  }

  uint32_t MidiOutClose(MidiOutHandle handle) override {
    uint32_t status = kMmSysErrNoError;
    // Erasing also tells whether the handle was open, so a second close gets kMmSysErrInvalHandle.
    // Under an injected fault nothing is erased and WqSimOpenOutputs still counts the output.
    if (!Failing(WQSIM_MIDI_CLOSE, &status) && State().openOutputs.erase(handle) == 0) {
      status = kMmSysErrInvalHandle;
    }
    Journal(WQSIM_MIDI_CLOSE, handle, 0, 0, status);
    return status;
  }

  // Volumes belong to device ids (the mapper included), which is how the
  // engine addresses them.
  uint32_t MidiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value) override {
    uint32_t status = kMmSysErrNoError;
    uint32_t given = 0;
    if (Failing(WQSIM_MIDI_GETVOLUME, &status)) {
    } else if (value == nullptr) {
      status = kMmSysErrInvalParam;
    } else if (!ValidDevice(deviceOrHandle)) {
      status = kMmSysErrBadDeviceId;
    } else {
      // A failed call journals 0 as the volume, since given is filled only here.
      given = SimVolumeValue(deviceOrHandle);
      *value = given;
    }
    Journal(WQSIM_MIDI_GETVOLUME, deviceOrHandle, given, 0, status);
    return status;
  }

  uint32_t MidiOutSetVolume(uint32_t deviceOrHandle, uint32_t value) override {
    uint32_t status = kMmSysErrNoError;
    if (Failing(WQSIM_MIDI_SETVOLUME, &status)) {
    } else if (!ValidDevice(deviceOrHandle)) {
      status = kMmSysErrBadDeviceId;
    } else {
      State().volume[deviceOrHandle] = value;
    }
    Journal(WQSIM_MIDI_SETVOLUME, deviceOrHandle, value, 0, status);
    return status;
  }

  uint32_t TimeGetDevCaps(TimeCaps* caps) override {
    uint32_t status = kMmSysErrNoError;
    uint32_t given = 0;
    if (Failing(WQSIM_TIME_GETDEVCAPS, &status)) {
    } else if (caps == nullptr) {
      status = kTimerErrNoCanDo;
    } else {
      // The minimum is the one set by the host, the same one that TimeSetEvent and ChangePeriod
      // enforce.
      given = State().timerMinPeriod;
      caps->periodMin = given;
      caps->periodMax = kTimerMaxPeriod;
    }
    Journal(WQSIM_TIME_GETDEVCAPS, given, 0, 0, status);
    return status;
  }

  uint32_t TimeBeginPeriod(uint32_t period) override { return ChangePeriod(WQSIM_TIME_BEGINPERIOD, period, +1); }
  uint32_t TimeEndPeriod(uint32_t period) override { return ChangePeriod(WQSIM_TIME_ENDPERIOD, period, -1); }

  uint32_t TimeSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user,
                        uint32_t mode) override {
    SimState& s = State();
    // Only a mode exactly equal to kTimePeriodic repeats; any other value makes a one-shot event.
    uint32_t periodic = mode == kTimePeriodic ? 1 : 0;
    uint32_t id = 0;
    uint32_t ignored;
    if (Failing(WQSIM_TIME_SETEVENT, &ignored)) {
    } else if (callback != nullptr && delay >= s.timerMinPeriod && delay <= kTimerMaxPeriod) {
      id = s.nextTimerId++;
      // Skips 0 on wrapping, since it would read as a failed call.
      if (s.nextTimerId == 0) s.nextTimerId = 1;
      // The sum may wrap, which TimerDue allows for. At clock 100 a delay of 10 falls due at 110.
      s.timers.push_back(SimTimer{id, s.clock + delay, delay, periodic, callback, user, s.nextSequence++});
    }
    Journal(WQSIM_TIME_SETEVENT, delay, resolution, periodic, id);
    return id;
  }

  uint32_t TimeKillEvent(uint32_t timerId) override {
    SimState& s = State();
    uint32_t status = kMmSysErrNoError;
    if (!Failing(WQSIM_TIME_KILLEVENT, &status)) {
      auto found = std::find_if(s.timers.begin(), s.timers.end(),
                                [timerId](const SimTimer& t) { return t.id == timerId; });
      // A one-shot event is already off the list when its callback runs, so killing it from there
      // or later gives this error. Under an injected fault the search is skipped and the event
      // goes on running.
      if (found == s.timers.end()) {
        status = kMmSysErrInvalParam;
      } else {
        s.timers.erase(found);
      }
    }
    Journal(WQSIM_TIME_KILLEVENT, timerId, 0, 0, status);
    return status;
  }

  // Neither journaled nor open to faults.
  uint32_t TimeGetTime() override { return State().clock; }

  void* GlobalAllocFixed(uint32_t size) override {
    SimState& s = State();
    uint32_t ignored;
    bool refuse = Failing(WQSIM_SYSTEM_ALLOC, &ignored);
    // Tested before the skip and count rule, so an allocation refused for its size uses up neither
    // of those counters.
    if (!refuse && s.allocFailSizeCount != 0 && size == s.allocFailSize) {
      --s.allocFailSizeCount;
      refuse = true;
    }
    if (!refuse && s.allocFailCount != 0) {
      // With skip 2 and count 1, two allocations succeed, the third fails and the fourth succeeds
      // again.
      if (s.allocSkip != 0) {
        --s.allocSkip;
      } else {
        --s.allocFailCount;
        refuse = true;
      }
    }
    void* block = refuse ? nullptr : std::malloc(size);
    if (block != nullptr) {
      // Must be set before the block is handed out, because SimForgetBlock ignores every free
      // while this is false.
      simulationUsed.store(true, std::memory_order_relaxed);
      std::lock_guard<std::mutex> guard(Live().lock);
      Live().blocks.insert(block);
    }
    Journal(WQSIM_SYSTEM_ALLOC, size, 0, 0, block != nullptr ? 1 : 0);
    return block;
  }

  void GlobalFreeFixed(void* block) override {
    uint32_t ignored;
    // An injected fault keeps the block allocated and registered, so it shows up in
    // WqSimLiveAllocations. The caller gets no status, hence ignored.
    if (!Failing(WQSIM_SYSTEM_FREE, &ignored) && block != nullptr) {
      // Comes before the free: once freed, the address may be handed out again, and a late erase
      // would drop the new block's entry.
      SimForgetBlock(block);
      std::free(block);
    }
    Journal(WQSIM_SYSTEM_FREE, 0, 0, 0, 0);
  }

  // The simulated mapper takes the host's choice of output in words: "none"
  // takes its output away, any other choice leaves the simulated devices.
  uint32_t SelectMapperOutput(const char* choice) override {
    const std::string words = choice != nullptr ? choice : "";
    // Empty words clear the choice without a check. On refusal the previous choice remains.
    if (!words.empty() && !ValidOutputChoice(words)) return kMmSysErrInvalParam;
    State().mapperChoice = words;
    return kMmSysErrNoError;
  }

  uint32_t SetOutputOption(const char* key, const char* value) override {
    if (key == nullptr || (std::strcmp(key, "soundfont") != 0 && std::strcmp(key, "audio-driver") != 0)) {
      return kMmSysErrInvalParam;
    }
    State().outputOptions[key] = value != nullptr ? value : "";
    return kMmSysErrNoError;
  }

  uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason) override {
    *value = "";
    *reason = "";
    // Known keys that can only be read: they succeed with empty texts, while SetOutputOption
    // refuses them.
    if (key != nullptr && (std::strcmp(key, "open-error") == 0 || std::strcmp(key, "output-error") == 0)) {
      return kMmSysErrNoError;
    }
    if (key == nullptr || (std::strcmp(key, "soundfont") != 0 && std::strcmp(key, "audio-driver") != 0)) {
      return kMmSysErrInvalParam;
    }
    const auto set = State().outputOptions.find(key);
    if (set != State().outputOptions.end()) *value = set->second;
    *reason = value->empty() ? "the simulation plays no sound" : "the host set it";
    return kMmSysErrNoError;
  }

  void DescribeMapperOutput(std::string* name, std::string* reason) override {
    const SimState& s = State();
    if (s.mapperChoice == "none") {
      *name = "";
      *reason = "the host chose none";
    } else if (s.deviceCount == 0) {
      *name = "";
      *reason = "the simulation has no MIDI output";
    } else {
      *name = "sim";
      *reason = s.mapperChoice.empty() ? "the simulated MIDI mapper" : "the simulated MIDI mapper, for " + s.mapperChoice;
    }
  }

  std::string ListOutputs() override {
    std::string text;
    for (uint32_t id = 0; id < State().deviceCount; ++id) {
      MidiOutCaps caps{};
      caps.support = id < State().deviceSupport.size() ? State().deviceSupport[id] : kDefaultSupport;
      caps.technology = kTechnologySoftwareSynth;
      std::snprintf(caps.name, sizeof caps.name, "Simulated MIDI out %u", id);
      text += OutputListLine(id, "sim:" + std::to_string(id), caps, false);
    }
    return text;
  }

  // Nothing sounds here, so there is no tail to wait for.
  void WaitOutputTail(uint32_t) override {}

  uint32_t GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                            uint32_t size) override {
    uint32_t copied = 0;
    if (Failing(WQSIM_PROFILE_READ, &copied)) {
      // The caller still finds a terminated (empty) string.
      if (buffer != nullptr && size != 0) buffer[0] = '\0';
    } else if (section == nullptr || key == nullptr) {
      copied = CopyProfileValue("", buffer, size);
    } else {
      const std::map<std::string, std::string>& profile = State().profile;
      auto found = profile.find(ProfileKey(section, key));
      // def serves only for an absent key; one set to an empty string returns that empty string.
      copied = CopyProfileValue(found != profile.end() ? found->second.c_str() : def, buffer, size);
    }
    Journal(WQSIM_PROFILE_READ, 0, 0, 0, copied);
    return copied;
  }

  // Static and public so that WqSimVolumeValue can read a volume without leaving a journal entry
  // or using up a fault.
  static uint32_t SimVolumeValue(uint32_t deviceId) {
    const std::map<uint32_t, uint32_t>& volume = State().volume;
    auto found = volume.find(deviceId);
    return found != volume.end() ? found->second : 0xFFFFFFFFu;
  }

 private:
  static uint32_t ChangePeriod(uint32_t op, uint32_t period, int32_t change) {
    uint32_t status = kMmSysErrNoError;
    if (Failing(op, &status)) {
    } else if (period < State().timerMinPeriod || period == 0 || period > kTimerMaxPeriod) {
      status = kTimerErrNoCanDo;
    } else {
      State().periodBalance += change;
    }
    Journal(op, period, 0, 0, status);
    return status;
  }
};

// Runs, one after the other, every event due at the current clock: earliest
// due time first, then creation order.  A one-shot event is removed before
// its callback runs; a periodic one is re-armed at its previous due time plus
// its delay, so lateness never accumulates.
void FireDueTimers() {
  SimState& s = State();
  // Searches the whole list afresh each round, because a callback may set or kill events and so
  // invalidate iterators. Events it makes due at the current clock run in this same call.
  for (;;) {
    auto next = s.timers.end();
    for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
      if (!TimerDue(*it, s.clock)) continue;
      // Signed again, so that an event due just before the clock wraps comes ahead of one due just
      // after.
      if (next == s.timers.end() || static_cast<int32_t>(it->due - next->due) < 0 ||
          (it->due == next->due && it->sequence < next->sequence)) {
        next = it;
      }
    }
    if (next == s.timers.end()) return;
    // Copied because the erase below, or a callback that changes the list, would leave next
    // dangling.
    SimTimer fired = *next;
    if (fired.periodic) {
      // Done before the callback, so the callback can kill its own event. An event due at 10 with
      // delay 5 moves to 15 and is not picked again at clock 10.
      next->due += next->delay;
    } else {
      s.timers.erase(next);
    }
    uint32_t status = 0;
    // A fault here loses one tick: the callback is skipped, but the event has already been
    // re-armed or removed.
    bool skip = Failing(WQSIM_TIMER_FIRE, &status);
    // Journaled ahead of the callback, so the calls that the callback makes follow it in the
    // journal.
    Journal(WQSIM_TIMER_FIRE, fired.id, 0, 0, skip ? status : 0);
    if (!skip) fired.callback(fired.id, 0, fired.user, 0, 0);
  }
}

}  // namespace

Backend& SimulationBackend() { return Immortal<SimBackend>(); }

// Drops timers, handles, faults and journal together. The block registry is kept, because blocks
// handed out earlier may still be freed.
void ResetSimulation() { State() = SimState{}; }

void SimForgetBlock(void* block) {
  if (!simulationUsed.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(Live().lock);
  Live().blocks.erase(block);
}

}  // namespace wqmd::platform

using wqmd::platform::SimBackend;
using wqmd::platform::State;

extern "C" {

WQMD_EXPORT void WqSimActivate(void) { wqmd::platform::SelectBackend(wqmd::platform::BackendKind::Simulation); }

WQMD_EXPORT void WqSimDeactivate(void) { wqmd::platform::SelectBackend(wqmd::platform::BackendKind::System); }

WQMD_EXPORT void WqSimSetClock(uint32_t ms) {
  // Pending events keep the time they still have to wait.
  auto& s = State();
  // At clock 100, an event due at 130 has 30 ms left; setting the clock to 5000 moves it to 5030.
  // Nothing fires here.
  for (auto& timer : s.timers) timer.due = ms + (timer.due - s.clock);
  s.clock = ms;
}

WQMD_EXPORT uint32_t WqSimClock(void) { return State().clock; }

WQMD_EXPORT void WqSimAdvance(uint32_t ms) {
  // Goes one millisecond at a time so that each callback sees the clock at its event's due time,
  // and events set by a callback can fire within the same advance. A periodic event of 10 ms set
  // at clock 0 fires at 10, 20 and 30 when advanced by 30.
  for (uint32_t step = 0; step < ms; ++step) {
    ++State().clock;
    wqmd::platform::FireDueTimers();
  }
}

WQMD_EXPORT void WqSimSetDevices(uint32_t count, uint32_t mapperSupport, const uint32_t* deviceSupport) {
  auto& s = State();
  s.deviceCount = count;
  s.mapperSupport = mapperSupport;
  s.deviceSupport.assign(count, mapperSupport);
  // When given, the array must hold count entries; otherwise each device keeps the mapper's flags
  // assigned above.
  if (deviceSupport != nullptr) s.deviceSupport.assign(deviceSupport, deviceSupport + count);
}

WQMD_EXPORT void WqSimSetCapsFailure(uint32_t deviceId, uint32_t fails) {
  if (fails != 0) {
    State().capsFailure[deviceId] = fails;
  } else {
    State().capsFailure.erase(deviceId);
  }
}

// Applies to later calls only; events already scheduled keep their delay.
WQMD_EXPORT void WqSimSetTimerMinPeriod(uint32_t ms) { State().timerMinPeriod = ms; }

// Writes past the device check, so an id that is not valid now can be given a volume.
WQMD_EXPORT void WqSimSetVolumeValue(uint32_t deviceId, uint32_t value) { State().volume[deviceId] = value; }

WQMD_EXPORT uint32_t WqSimVolumeValue(uint32_t deviceId) { return SimBackend::SimVolumeValue(deviceId); }

WQMD_EXPORT void WqSimSetProfileString(const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr) return;
  auto& profile = State().profile;
  if (value == nullptr) {
    profile.erase(wqmd::platform::ProfileKey(section, key));
  } else {
    profile[wqmd::platform::ProfileKey(section, key)] = value;
  }
}

WQMD_EXPORT void WqSimFail(uint32_t op, uint32_t count, uint32_t status) {
  // Keeps the index inside faults; operation numbers out of range are ignored without notice.
  if (op == 0 || op >= wqmd::platform::kOpCount) return;
  // Replaces what was pending for this operation, so counts do not add up and a count of 0 cancels
  // the fault.
  State().faults[op] = wqmd::platform::Fault{count, status};
}

WQMD_EXPORT void WqSimFailAlloc(uint32_t skip, uint32_t count) {
  State().allocSkip = skip;
  State().allocFailCount = count;
}

WQMD_EXPORT void WqSimFailAllocSize(uint32_t size, uint32_t count) {
  State().allocFailSize = size;
  State().allocFailSizeCount = count;
}

WQMD_EXPORT uint32_t WqSimLiveAllocations(void) {
  auto& live = wqmd::platform::Live();
  // Needed because a block may be freed on a thread other than the host's.
  std::lock_guard<std::mutex> guard(live.lock);
  return static_cast<uint32_t>(live.blocks.size());
}

WQMD_EXPORT uint32_t WqSimOpenOutputs(void) { return static_cast<uint32_t>(State().openOutputs.size()); }

WQMD_EXPORT uint32_t WqSimActiveTimers(void) { return static_cast<uint32_t>(State().timers.size()); }

WQMD_EXPORT int32_t WqSimPeriodBalance(void) { return State().periodBalance; }

WQMD_EXPORT uint32_t WqSimCallCount(void) { return static_cast<uint32_t>(State().journal.size()); }

WQMD_EXPORT uint32_t WqSimCalls(uint32_t first, WqSimCall* out, uint32_t max) {
  const auto& journal = State().journal;
  if (out == nullptr || first >= journal.size()) return 0;
  // Limits the copy to what is left: with 10 entries, first 8 and max 5, two are copied. Reading
  // removes nothing, so a host can page by adding the returned count to first until it gets 0.
  uint32_t count = std::min<uint32_t>(max, static_cast<uint32_t>(journal.size() - first));
  std::copy_n(journal.begin() + first, count, out);
  return count;
}

WQMD_EXPORT void WqSimClearCalls(void) {
  auto& journal = State().journal;
  journal.clear();
  // clear alone keeps the capacity; this asks for the memory of a long journal to be given back.
  journal.shrink_to_fit();
}

}  // extern "C"
