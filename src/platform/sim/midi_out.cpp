// The MIDI outputs of the simulation (see midi_out.h).
#include "platform/sim/midi_out.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/core/immortal.h"
#include "platform/sim/state.h"

namespace wqmd::platform::sim {
namespace {

// Answers MIDI output calls from the shared SimState instead of a real device. The calls on
// devices and handles ask Failing first, so an injected status wins over the argument checks; they
// then validate the id or handle, read or change the state, and journal the outcome. The calls
// that choose or describe the mapper's output, or handle options, do neither. The free functions
// at the end script the same state, so what they set shows in the next call. The state is used
// without a lock.
inline constexpr uint32_t kTechnologyMapper = 5;
inline constexpr uint32_t kTechnologySoftwareSynth = 7;

// The words the simulated mapper takes: those of the system back end's
// drivers, and its own: "sim:ID", as it lists its outputs, and "none".
bool ValidChoice(const std::string& words) {
  // Built on the first call and kept: the system drivers' words first, then the two that belong to
  // the simulation.
  static const std::vector<OutputWord> forms = [] {
    std::vector<OutputWord> taken = SystemDrivers().Words();
    taken.push_back(OutputWord{"sim", AddressRule::kRequired});
    taken.push_back(OutputWord{"none", AddressRule::kNone});
    return taken;
  }();
  return ParseOutputChoice(words, forms.data(), forms.size()).valid;
}

bool ValidDevice(uint32_t deviceId) {
  // The mapper's id is no index, so it is tested apart from the range. With two devices, ids 0 and
  // 1 pass and 2 fails, while the mapper passes even with no device at all.
  if (deviceId == kMidiMapper) return State().mapperChoice != "none";
  return deviceId < State().deviceCount;
}

// A call on an open output that changes nothing the simulation keeps: an
// injected fault, or kMmSysErrInvalHandle for a handle that is not open;
// journaled with arg.
uint32_t OnOpenOutput(uint32_t op, MidiOutHandle handle, uint32_t arg) {
  uint32_t status = kMmSysErrNoError;
  // Failing must run first: it uses up one fault and fills status, and the short circuit keeps the
  // handle check from overwriting that status.
  if (!Failing(op, &status) && State().openOutputs.count(handle) == 0) status = kMmSysErrInvalHandle;
  Journal(op, handle, arg, 0, status);
  return status;
}

// The scripted devices: every call answers an injected fault first and is
// journaled.
class ScriptedOutputs final : public core::MidiOutService {
 public:
  uint32_t NumDevs() override {
    uint32_t result = State().deviceCount;
    // The injected status stands in for the count itself: a fault with status 3 reports three
    // devices for that call, and deviceCount stays as it was.
    Failing(WQSIM_MIDI_GETNUMDEVS, &result);
    Journal(WQSIM_MIDI_GETNUMDEVS, 0, 0, 0, result);
    return result;
  }

  uint32_t DevCaps(uint32_t deviceId, MidiOutCaps* caps) override {
    SimState& s = State();
    uint32_t status = kMmSysErrNoError;
    uint32_t support = 0;
    // The empty branch keeps the injected status and leaves caps untouched. The order below
    // settles which error is given: a bad id is reported even when caps is null.
    if (Failing(WQSIM_MIDI_GETDEVCAPS, &status)) {
    } else if (!ValidDevice(deviceId)) {
      status = kMmSysErrBadDeviceId;
    } else if (s.capsFailure.count(deviceId) != 0) {
      // The stored number serves only as a flag; the answer is this status whatever non-zero value
      // was set.
      status = kMmSysErrNoDriver;
    } else if (caps == nullptr) {
      status = kMmSysErrInvalParam;
    } else {
      bool mapper = deviceId == kMidiMapper;
      // SetDevices keeps deviceSupport as long as deviceCount, so an id that passed ValidDevice is
      // a valid index.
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

  uint32_t Open(MidiOutHandle* handle, uint32_t deviceId) override {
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
      // Handle 0 is what a failed open stores, so the counter skips it when it wraps.
      if (s.nextHandle == 0) s.nextHandle = 1;
      s.openOutputs[given] = deviceId;
    }
    // Written on failure too, so the caller finds 0 and not a stale handle.
    if (handle != nullptr) *handle = given;
    Journal(WQSIM_MIDI_OPEN, deviceId, given, 0, status);
    return status;
  }

  uint32_t ShortMsg(MidiOutHandle handle, uint32_t message) override {
    return OnOpenOutput(WQSIM_MIDI_SHORTMSG, handle, message);
  }

  uint32_t Reset(MidiOutHandle handle) override { return OnOpenOutput(WQSIM_MIDI_RESET, handle, 0); }

  uint32_t Close(MidiOutHandle handle) override {
    uint32_t status = kMmSysErrNoError;
    // The erase is also the check: it removes nothing for an unknown or already closed handle. An
    // injected fault stops before it, so the output stays open and still counts in OpenOutputs.
    if (!Failing(WQSIM_MIDI_CLOSE, &status) && State().openOutputs.erase(handle) == 0) {
      status = kMmSysErrInvalHandle;
    }
    Journal(WQSIM_MIDI_CLOSE, handle, 0, 0, status);
    return status;
  }

  // Volumes belong to device ids (the mapper included), which is how the
  // engine addresses them.
  uint32_t GetVolume(uint32_t deviceOrHandle, uint32_t* value) override {
    uint32_t status = kMmSysErrNoError;
    uint32_t given = 0;
    if (Failing(WQSIM_MIDI_GETVOLUME, &status)) {
    } else if (value == nullptr) {
      status = kMmSysErrInvalParam;
    } else if (!ValidDevice(deviceOrHandle)) {
      status = kMmSysErrBadDeviceId;
    } else {
      given = VolumeValue(deviceOrHandle);
      *value = given;
    }
    Journal(WQSIM_MIDI_GETVOLUME, deviceOrHandle, given, 0, status);
    return status;
  }

  uint32_t SetVolume(uint32_t deviceOrHandle, uint32_t value) override {
    uint32_t status = kMmSysErrNoError;
    if (Failing(WQSIM_MIDI_SETVOLUME, &status)) {
    } else if (!ValidDevice(deviceOrHandle)) {
      status = kMmSysErrBadDeviceId;
    } else {
      // Kept by id with no open output needed, so the value outlives closing and reopening.
      State().volume[deviceOrHandle] = value;
    }
    Journal(WQSIM_MIDI_SETVOLUME, deviceOrHandle, value, 0, status);
    return status;
  }

  // The simulated mapper takes the host's choice of output in words: "none"
  // takes its output away, any other choice leaves the simulated devices.
  uint32_t SelectMapperOutput(const char* choice) override {
    const std::string words = choice != nullptr ? choice : "";
    // An empty or null choice skips the check and clears the earlier one; a refused choice leaves
    // the earlier one in force.
    if (!words.empty() && !ValidChoice(words)) return kMmSysErrInvalParam;
    State().mapperChoice = words;
    return kMmSysErrNoError;
  }

  uint32_t SetOutputOption(const char* key, const char* value) override {
    if (key == nullptr || (std::strcmp(key, "soundfont") != 0 && std::strcmp(key, "audio-driver") != 0)) {
      return kMmSysErrInvalParam;
    }
    // Null is stored as an empty value, which GetOutputOption reports just like an option that was
    // never set.
    State().outputOptions[key] = value != nullptr ? value : "";
    return kMmSysErrNoError;
  }

  uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason) override {
    *value = "";
    *reason = "";
    // These two keys can be read but not set; they succeed with both texts empty.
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
    // The tests follow those of Open, so an empty name goes with a mapper that cannot be opened.
    const SimState& s = State();
    if (s.mapperChoice == "none") {
      *name = "";
      *reason = "the host chose none";
    } else if (s.deviceCount == 0) {
      *name = "";
      *reason = "the simulation has no MIDI output";
    } else {
      *name = "sim";
      *reason =
          s.mapperChoice.empty() ? "the simulated MIDI mapper" : "the simulated MIDI mapper, for " + s.mapperChoice;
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
};

}  // namespace

core::MidiOutService& MidiOuts() { return Immortal<ScriptedOutputs>(); }

// Uses find, so that reading a volume never adds an entry; an id without one reads as full volume.
uint32_t VolumeValue(uint32_t deviceId) {
  const std::map<uint32_t, uint32_t>& volume = State().volume;
  auto found = volume.find(deviceId);
  return found != volume.end() ? found->second : 0xFFFFFFFFu;
}

void SetDevices(uint32_t count, uint32_t mapperSupport, const uint32_t* deviceSupport) {
  SimState& s = State();
  s.deviceCount = count;
  s.mapperSupport = mapperSupport;
  s.deviceSupport.assign(count, mapperSupport);
  // Replaces the copies of mapperSupport made above and reads exactly count entries from the
  // caller's array.
  if (deviceSupport != nullptr) s.deviceSupport.assign(deviceSupport, deviceSupport + count);
}

void SetCapsFailure(uint32_t deviceId, uint32_t fails) {
  if (fails != 0) {
    State().capsFailure[deviceId] = fails;
  } else {
    State().capsFailure.erase(deviceId);
  }
}

// Takes effect without a device check, a fault or a journal entry, so a volume can be set up for
// an id that does not exist yet.
void SetVolumeValue(uint32_t deviceId, uint32_t value) { State().volume[deviceId] = value; }

uint32_t OpenOutputs() { return static_cast<uint32_t>(State().openOutputs.size()); }

}  // namespace wqmd::platform::sim
