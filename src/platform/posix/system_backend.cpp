// The POSIX system back end: MIDI outputs from DiscoverMidiDrivers, the
// timer thread of timer_service, memory from the C heap and profile strings
// from an INI file.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/immortal.h"
#include "platform/posix/clock.h"
#include "platform/posix/ini_profile.h"
#include "platform/posix/midi_driver.h"
#include "platform/posix/output_settings.h"
#include "platform/posix/timer_service.h"

#ifdef WQMD_HAVE_ALSA
#include "platform/posix/alsa_output.h"
#endif
#ifdef WQMD_HAVE_FLUIDSYNTH
#include "platform/posix/synth_output.h"
#endif
#ifdef WQMD_HAVE_JACK
#include "platform/posix/jack_output.h"
#endif

namespace wqmd::platform::posix {
namespace {

inline constexpr uint32_t kOpenSlots = 32;
inline constexpr uint32_t kTechnologyMapper = 5;

// An open output.  Its handle is the slot number plus 1 in the low byte and
// a generation above it, so that a handle that was closed stays invalid when
// its slot is used again.  `handle` and `driver` are read by the timer thread
// without the lock (midiOutShortMsg): open and close publish them.
struct OpenSlot {
  std::atomic<uint32_t> handle{0};
  std::atomic<MidiDriver*> driver{nullptr};
  uint32_t generation = 0;
};

class MidiOutputs {
 public:
  uint32_t NumDevs() {
    std::lock_guard<std::mutex> guard(lock_);
    Discover();
    return static_cast<uint32_t>(drivers_.size());
  }

  uint32_t DevCaps(uint32_t deviceId, MidiOutCaps* caps) {
    std::lock_guard<std::mutex> guard(lock_);
    if (caps == nullptr) return kMmSysErrInvalParam;
    MidiDriver* driver = DriverFor(deviceId);
    if (driver == nullptr) return kMmSysErrBadDeviceId;
    *caps = driver->Caps();
    if (deviceId == kMidiMapper) caps->technology = kTechnologyMapper;
    return kMmSysErrNoError;
  }

  uint32_t Open(MidiOutHandle* handle, uint32_t deviceId) {
    if (handle == nullptr) return kMmSysErrInvalParam;
    *handle = 0;
    std::lock_guard<std::mutex> guard(lock_);
    MidiDriver* driver = DriverFor(deviceId);
    if (driver == nullptr) return kMmSysErrBadDeviceId;
    OpenSlot* slot = nullptr;
    uint32_t index = 0;
    for (; index < kOpenSlots; ++index) {
      if (slots_[index].handle.load(std::memory_order_relaxed) == 0) {
        slot = &slots_[index];
        break;
      }
    }
    if (slot == nullptr) return kMmSysErrNoMem;
    // Outputs may be opened more than once (the player and a device handle
    // share the mapper); the driver itself opens on the first and closes on
    // the last.
    if (openCounts_.count(driver) == 0) {
      uint32_t status = driver->Open();
      if (status != kMmSysErrNoError) return status;
    }
    ++openCounts_[driver];
    slot->generation = (slot->generation + 1) & 0xFFFFFF;
    uint32_t given = (slot->generation << 8) | (index + 1);
    slot->driver.store(driver, std::memory_order_release);
    slot->handle.store(given, std::memory_order_release);
    *handle = given;
    return kMmSysErrNoError;
  }

  uint32_t ShortMsg(MidiOutHandle handle, uint32_t message) {
    MidiDriver* driver = Find(handle);
    if (driver == nullptr) return kMmSysErrInvalHandle;
    // A short message holds at most three bytes of a system exclusive
    // message: no output gets such a cut-off one.
    if (IsCutSysEx(message)) return kMmSysErrNoError;
    return driver->ShortMsg(message);
  }

  uint32_t Reset(MidiOutHandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    MidiDriver* driver = Find(handle);
    return driver != nullptr ? driver->Reset() : kMmSysErrInvalHandle;
  }

  uint32_t Close(MidiOutHandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    OpenSlot* slot = SlotOf(handle);
    if (slot == nullptr) return kMmSysErrInvalHandle;
    MidiDriver* driver = slot->driver.load(std::memory_order_relaxed);
    slot->handle.store(0, std::memory_order_release);
    slot->driver.store(nullptr, std::memory_order_release);
    uint32_t status = kMmSysErrNoError;
    if (--openCounts_[driver] == 0) {
      openCounts_.erase(driver);
      status = driver->Close();
      auto retired = std::find_if(retired_.begin(), retired_.end(),
                                  [driver](const std::unique_ptr<MidiDriver>& d) { return d.get() == driver; });
      if (retired != retired_.end()) retired_.erase(retired);
    }
    return status;
  }

  uint32_t GetVolume(uint32_t deviceOrHandle, uint32_t* value) {
    if (value == nullptr) return kMmSysErrInvalParam;
    std::lock_guard<std::mutex> guard(lock_);
    MidiDriver* driver = VolumeTarget(deviceOrHandle);
    return driver != nullptr ? driver->GetVolume(value) : kMmSysErrBadDeviceId;
  }

  uint32_t SetVolume(uint32_t deviceOrHandle, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    MidiDriver* driver = VolumeTarget(deviceOrHandle);
    return driver != nullptr ? driver->SetVolume(value) : kMmSysErrBadDeviceId;
  }

  uint32_t Select(const char* choice) {
    const std::string words = choice != nullptr ? choice : "";
    if (!words.empty() && !ValidOutputChoice(words)) return kMmSysErrInvalParam;
    std::lock_guard<std::mutex> guard(lock_);
    SetOutputSetting(OutputSetting::kMapperOutput, words);
    discovered_ = false;
    return kMmSysErrNoError;
  }

  uint32_t SetOption(const char* key, const char* value) {
    OutputSetting setting{};
    if (!OutputOptionKey(key, &setting)) return kMmSysErrInvalParam;
    std::lock_guard<std::mutex> guard(lock_);
    SetOutputSetting(setting, value != nullptr ? value : "");
    discovered_ = false;
    return kMmSysErrNoError;
  }

  // Why the latest open of the mapper's output failed, from the driver kind.
  std::string OpenError() {
    std::string name;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!discovered_) Discover();
      if (mapper_ >= 0) name = drivers_[static_cast<size_t>(mapper_)]->Name();
    }
#ifdef WQMD_HAVE_FLUIDSYNTH
    if (name == kSynthDriverName) return SynthOutputLastError();
#endif
#ifdef WQMD_HAVE_ALSA
    if (name.rfind("alsa:", 0) == 0) return AlsaOutputLastError();
#endif
#ifdef WQMD_HAVE_JACK
    if (name.rfind(kJackPrefix, 0) == 0) return JackOutputLastError();
#endif
    return "";
  }

  // Why an output that is open stopped working, "" while every one works.
  std::string OutputError() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [driver, count] : openCounts_) {
      if (std::string failure = driver->Failure(); !failure.empty()) return failure;
    }
    return "";
  }

  void DescribeMapper(std::string* name, std::string* reason) {
    std::lock_guard<std::mutex> guard(lock_);
    Discover();
    *name = mapper_ >= 0 ? drivers_[static_cast<size_t>(mapper_)]->Name() : "";
    *reason = mapperReason_;
  }

  std::string List() {
    std::lock_guard<std::mutex> guard(lock_);
    Discover();
    std::string text;
    for (size_t i = 0; i < drivers_.size(); ++i) {
      text += OutputListLine(static_cast<uint32_t>(i), drivers_[i]->Name(), drivers_[i]->Caps(),
                             static_cast<int>(i) == mapper_);
    }
    return text;
  }

 private:
  // Each count of the devices looks again (WQMD_MIDI_OUT is read anew).  A
  // driver that is open stays alive, retired, until its last close.
  void Discover() {
    for (std::unique_ptr<MidiDriver>& driver : drivers_) {
      if (openCounts_.count(driver.get()) != 0) retired_.push_back(std::move(driver));
    }
    drivers_ = DiscoverMidiDrivers();
    mapper_ = ChooseMapperDriver(drivers_, &mapperReason_);
    discovered_ = true;
  }

  MidiDriver* DriverFor(uint32_t deviceId) {
    if (!discovered_) Discover();
    if (deviceId == kMidiMapper) {
      if (mapper_ < 0 || static_cast<size_t>(mapper_) >= drivers_.size()) return nullptr;
      return drivers_[static_cast<size_t>(mapper_)].get();
    }
    return deviceId < drivers_.size() ? drivers_[deviceId].get() : nullptr;
  }

  MidiDriver* VolumeTarget(uint32_t deviceOrHandle) {
    if (MidiDriver* driver = DriverFor(deviceOrHandle)) return driver;
    return Find(deviceOrHandle);
  }

  OpenSlot* SlotOf(MidiOutHandle handle) {
    uint32_t index = (handle & 0xFF) - 1;
    if (handle == 0 || index >= kOpenSlots) return nullptr;
    OpenSlot& slot = slots_[index];
    return slot.handle.load(std::memory_order_acquire) == handle ? &slot : nullptr;
  }

  MidiDriver* Find(MidiOutHandle handle) {
    OpenSlot* slot = SlotOf(handle);
    return slot != nullptr ? slot->driver.load(std::memory_order_acquire) : nullptr;
  }

  std::mutex lock_;
  std::vector<std::unique_ptr<MidiDriver>> drivers_;
  std::vector<std::unique_ptr<MidiDriver>> retired_;
  int mapper_ = -1;
  std::string mapperReason_;
  bool discovered_ = false;
  std::array<OpenSlot, kOpenSlots> slots_;
  std::map<MidiDriver*, uint32_t> openCounts_;  // drivers open now, by handles on them
};

class PosixBackend final : public Backend {
 public:
  uint32_t MidiOutGetNumDevs() override { return outputs_.NumDevs(); }
  uint32_t MidiOutGetDevCaps(uint32_t deviceId, MidiOutCaps* caps) override {
    return outputs_.DevCaps(deviceId, caps);
  }
  uint32_t MidiOutOpen(MidiOutHandle* handle, uint32_t deviceId) override { return outputs_.Open(handle, deviceId); }
  uint32_t MidiOutShortMsg(MidiOutHandle handle, uint32_t message) override {
    return outputs_.ShortMsg(handle, message);
  }
  uint32_t MidiOutReset(MidiOutHandle handle) override { return outputs_.Reset(handle); }
  uint32_t MidiOutClose(MidiOutHandle handle) override { return outputs_.Close(handle); }
  uint32_t MidiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value) override {
    return outputs_.GetVolume(deviceOrHandle, value);
  }
  uint32_t MidiOutSetVolume(uint32_t deviceOrHandle, uint32_t value) override {
    return outputs_.SetVolume(deviceOrHandle, value);
  }

  uint32_t TimeGetDevCaps(TimeCaps* caps) override { return TimerGetDevCaps(caps); }
  uint32_t TimeBeginPeriod(uint32_t period) override { return TimerBeginPeriod(period); }
  uint32_t TimeEndPeriod(uint32_t period) override { return TimerEndPeriod(period); }
  uint32_t TimeSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user,
                        uint32_t mode) override {
    return TimerSetEvent(delay, resolution, callback, user, mode);
  }
  uint32_t TimeKillEvent(uint32_t timerId) override { return TimerKillEvent(timerId); }
  uint32_t TimeGetTime() override { return MillisecondsOf(MonotonicNs()); }

  void* GlobalAllocFixed(uint32_t size) override { return std::malloc(size); }
  void GlobalFreeFixed(void* block) override {
    SimForgetBlock(block);
    std::free(block);
  }

  uint32_t SelectMapperOutput(const char* choice) override { return outputs_.Select(choice); }
  uint32_t SetOutputOption(const char* key, const char* value) override { return outputs_.SetOption(key, value); }
  void DescribeMapperOutput(std::string* name, std::string* reason) override { outputs_.DescribeMapper(name, reason); }
  uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason) override {
    const std::string named = key != nullptr ? key : "";
    *value = "";
    *reason = "";
    if (named == "soundfont") {
#ifdef WQMD_HAVE_FLUIDSYNTH
      *value = FindSoundFont(reason);
#else
      *reason = "this build has no embedded synthesizer";
#endif
      return kMmSysErrNoError;
    }
    if (named == "audio-driver") {
      const SettingValue driver = ReadOutputSetting(OutputSetting::kAudioDriver);
      *value = driver.value;
      *reason = driver.value.empty() ? "the sound server's, else ALSA's" : driver.label + " names it";
      return kMmSysErrNoError;
    }
    if (named == "open-error") {
      *value = outputs_.OpenError();
      return kMmSysErrNoError;
    }
    if (named == "output-error") {
      *value = outputs_.OutputError();
      return kMmSysErrNoError;
    }
    return kMmSysErrInvalParam;
  }
  std::string ListOutputs() override { return outputs_.List(); }
  void WaitOutputTail(uint32_t maxMs) override {
#ifdef WQMD_HAVE_FLUIDSYNTH
    SynthWaitForTails(maxMs);
#else
    (void)maxMs;
#endif
  }

  uint32_t GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                            uint32_t size) override {
    std::string value;
    if (ReadProfileValue(ProfilePath(), section, key, &value)) return CopyProfileValue(value.c_str(), buffer, size);
    return CopyProfileValue(def, buffer, size);
  }

 private:
  MidiOutputs outputs_;
};

}  // namespace
}  // namespace wqmd::platform::posix

namespace wqmd::platform {

Backend& SystemBackend() {
  return Immortal<posix::PosixBackend>();
}

}  // namespace wqmd::platform
