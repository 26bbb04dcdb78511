// The MIDI outputs of the POSIX back end: the outputs the table of drivers
// finds, the mapper's choice among them, the options, and the handles of
// open outputs.
#include "platform/posix/midi_out.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/core/handle_table.h"
#include "platform/core/immortal.h"
#include "platform/posix/library_messages.h"
#include "platform/posix/midi_driver.h"
#include "platform/posix/output_settings.h"

namespace wqmd::platform::posix {
namespace {

inline constexpr uint32_t kOpenSlots = 32;
inline constexpr uint32_t kTechnologyMapper = 5;
// The values of the "messages" option.
inline constexpr char kQuiet[] = "quiet";
inline constexpr char kShown[] = "shown";

// The open outputs, by handle.  The timer thread finds them without the
// lock (midiOutShortMsg); open and close publish them.
using OpenHandles = core::HandleTable<MidiOutput*, kOpenSlots>;

class OutputTable {
 public:
  uint32_t NumDevs() {
    std::lock_guard<std::mutex> guard(lock_);
    Discover();
    return static_cast<uint32_t>(found_.size());
  }

  uint32_t DevCaps(uint32_t deviceId, MidiOutCaps* caps) {
    std::lock_guard<std::mutex> guard(lock_);
    if (caps == nullptr) return kMmSysErrInvalParam;
    MidiOutput* driver = OutputFor(deviceId);
    if (driver == nullptr) return kMmSysErrBadDeviceId;
    *caps = driver->Caps();
    if (deviceId == kMidiMapper) caps->technology = kTechnologyMapper;
    return kMmSysErrNoError;
  }

  uint32_t Open(MidiOutHandle* handle, uint32_t deviceId) {
    if (handle == nullptr) return kMmSysErrInvalParam;
    *handle = 0;
    std::lock_guard<std::mutex> guard(lock_);
    MidiOutput* driver = OutputFor(deviceId);
    if (driver == nullptr) return kMmSysErrBadDeviceId;
    const uint32_t slot = open_.Reserve();
    if (slot == OpenHandles::kNone) return kMmSysErrNoMem;
    // Outputs may be opened more than once (the player and a device handle
    // share the mapper); the driver itself opens on the first and closes on
    // the last.
    if (openCounts_.count(driver) == 0) {
      uint32_t status = driver->Open();
      if (status != kMmSysErrNoError) {
        open_.Cancel(slot);
        return status;
      }
    }
    ++openCounts_[driver];
    *handle = open_.Publish(slot, driver);
    return kMmSysErrNoError;
  }

  uint32_t ShortMsg(MidiOutHandle handle, uint32_t message) {
    MidiOutput* driver = Find(handle);
    if (driver == nullptr) return kMmSysErrInvalHandle;
    // A short message holds at most three bytes of a system exclusive
    // message: no output gets such a cut-off one.
    if (IsCutSysEx(message)) return kMmSysErrNoError;
    return driver->ShortMsg(message);
  }

  uint32_t Reset(MidiOutHandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    MidiOutput* driver = Find(handle);
    return driver != nullptr ? driver->Reset() : kMmSysErrInvalHandle;
  }

  uint32_t Close(MidiOutHandle handle) {
    std::lock_guard<std::mutex> guard(lock_);
    MidiOutput* driver = open_.Release(handle);
    if (driver == nullptr) return kMmSysErrInvalHandle;
    uint32_t status = kMmSysErrNoError;
    if (--openCounts_[driver] == 0) {
      openCounts_.erase(driver);
      status = driver->Close();
      auto retired = std::find_if(retired_.begin(), retired_.end(),
                                  [driver](const std::unique_ptr<MidiOutput>& d) { return d.get() == driver; });
      if (retired != retired_.end()) retired_.erase(retired);
    }
    return status;
  }

  uint32_t GetVolume(uint32_t deviceOrHandle, uint32_t* value) {
    if (value == nullptr) return kMmSysErrInvalParam;
    std::lock_guard<std::mutex> guard(lock_);
    MidiOutput* driver = VolumeTarget(deviceOrHandle);
    return driver != nullptr ? driver->GetVolume(value) : kMmSysErrBadDeviceId;
  }

  uint32_t SetVolume(uint32_t deviceOrHandle, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    MidiOutput* driver = VolumeTarget(deviceOrHandle);
    return driver != nullptr ? driver->SetVolume(value) : kMmSysErrBadDeviceId;
  }

  uint32_t Select(const char* choice) {
    const OutputChoice parsed = ParseChoice(choice != nullptr ? choice : "");
    if (!parsed.valid) return kMmSysErrInvalParam;
    std::lock_guard<std::mutex> guard(lock_);
    SetHostOutputChoice(parsed);
    discovered_ = false;
    return kMmSysErrNoError;
  }

  uint32_t SetOption(const char* key, const char* value) {
    OutputSetting setting{};
    if (!OutputOptionKey(key, &setting)) return kMmSysErrInvalParam;
    const std::string given = value != nullptr ? value : "";
    if (setting == OutputSetting::kMessages) {
      if (!given.empty() && given != kQuiet && given != kShown) return kMmSysErrInvalParam;
      SetLibraryMessagesQuiet(given == kQuiet);
    }
    const MidiDriver* owner = MidiDrivers().OptionOwner(key);
    if (owner != nullptr && owner->Built() && owner->ops->checkOption != nullptr) {
      std::string why;
      const uint32_t checked = owner->ops->checkOption(key, given, &why);
      if (checked != kMmSysErrNoError) return checked;
    }
    std::lock_guard<std::mutex> guard(lock_);
    SetOutputSetting(setting, given);
    discovered_ = false;
    return kMmSysErrNoError;
  }

  uint32_t GetOption(const char* key, std::string* value, std::string* reason) {
    const std::string named = key != nullptr ? key : "";
    *value = "";
    *reason = "";
    if (named == "open-error") {
      *value = OpenError();
      return kMmSysErrNoError;
    }
    if (named == "output-error") {
      *value = OutputError();
      return kMmSysErrNoError;
    }
    OutputSetting setting{};
    if (!OutputOptionKey(key, &setting)) return kMmSysErrInvalParam;
    if (setting == OutputSetting::kMessages) {
      *value = LibraryMessagesQuiet() ? kQuiet : kShown;
      *reason = "whether FluidSynth, ALSA and JACK print their own messages";
      return kMmSysErrNoError;
    }
    const MidiDriver* owner = MidiDrivers().OptionOwner(named);
    if (owner != nullptr && owner->Built() && owner->ops->getOption != nullptr) {
      owner->ops->getOption(named, value, reason);
    } else if (owner != nullptr) {
      *reason = std::string("this build has no ") + owner->what;
    }
    return kMmSysErrNoError;
  }

  // Why the latest open of the mapper's output failed, from its driver.
  std::string OpenError() {
    const MidiDriverOps* driver = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!discovered_) Discover();
      if (mapper_ >= 0) driver = &found_[static_cast<size_t>(mapper_)]->Driver();
    }
    return driver != nullptr && driver->lastError != nullptr ? driver->lastError() : "";
  }

  // Why an output that is open stopped working, "" while every one works.
  std::string OutputError() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [output, count] : openCounts_) {
      if (std::string failure = output->Failure(); !failure.empty()) return failure;
    }
    return "";
  }

  void WaitTail(uint32_t maxMs) {
    for (const MidiDriver* driver : MidiDrivers()) {
      if (driver->Built() && driver->ops->waitTail != nullptr) driver->ops->waitTail(maxMs);
    }
  }

  void DescribeMapper(std::string* name, std::string* reason) {
    std::lock_guard<std::mutex> guard(lock_);
    Discover();
    *name = mapper_ >= 0 ? found_[static_cast<size_t>(mapper_)]->Name() : "";
    *reason = mapperReason_;
  }

  std::string List() {
    std::lock_guard<std::mutex> guard(lock_);
    Discover();
    std::string text;
    for (size_t i = 0; i < found_.size(); ++i) {
      text += OutputListLine(static_cast<uint32_t>(i), found_[i]->Name(), found_[i]->Caps(),
                             static_cast<int>(i) == mapper_);
    }
    return text;
  }

 private:
  // Each count of the devices looks again (WQMD_MIDI_OUT is read anew).  A
  // driver that is open stays alive, retired, until its last close.
  void Discover() {
    for (std::unique_ptr<MidiOutput>& driver : found_) {
      if (openCounts_.count(driver.get()) != 0) retired_.push_back(std::move(driver));
    }
    const MapperChoice choice = ReadMapperChoice();
    found_ = DiscoverMidiOutputs(choice);
    mapper_ = ChooseMapperOutput(found_, choice, &mapperReason_);
    discovered_ = true;
  }

  MidiOutput* OutputFor(uint32_t deviceId) {
    if (!discovered_) Discover();
    if (deviceId == kMidiMapper) {
      if (mapper_ < 0 || static_cast<size_t>(mapper_) >= found_.size()) return nullptr;
      return found_[static_cast<size_t>(mapper_)].get();
    }
    return deviceId < found_.size() ? found_[deviceId].get() : nullptr;
  }

  MidiOutput* VolumeTarget(uint32_t deviceOrHandle) {
    if (MidiOutput* driver = OutputFor(deviceOrHandle)) return driver;
    return Find(deviceOrHandle);
  }

  MidiOutput* Find(MidiOutHandle handle) const { return open_.Find(handle); }

  std::mutex lock_;
  MidiOutputs found_;
  MidiOutputs retired_;
  int mapper_ = -1;
  std::string mapperReason_;
  bool discovered_ = false;
  OpenHandles open_;
  std::map<MidiOutput*, uint32_t> openCounts_;  // drivers open now, by handles on them
};

// The outputs live for the whole process: the unload handling still closes
// them after static destructors have run.
OutputTable& Outputs() { return Immortal<OutputTable>(); }

}  // namespace

uint32_t MidiOutGetNumDevs() { return Outputs().NumDevs(); }
uint32_t MidiOutGetDevCaps(uint32_t deviceId, MidiOutCaps* caps) { return Outputs().DevCaps(deviceId, caps); }
uint32_t MidiOutOpen(MidiOutHandle* handle, uint32_t deviceId) { return Outputs().Open(handle, deviceId); }
uint32_t MidiOutShortMsg(MidiOutHandle handle, uint32_t message) { return Outputs().ShortMsg(handle, message); }
uint32_t MidiOutReset(MidiOutHandle handle) { return Outputs().Reset(handle); }
uint32_t MidiOutClose(MidiOutHandle handle) { return Outputs().Close(handle); }
uint32_t MidiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value) {
  return Outputs().GetVolume(deviceOrHandle, value);
}
uint32_t MidiOutSetVolume(uint32_t deviceOrHandle, uint32_t value) {
  return Outputs().SetVolume(deviceOrHandle, value);
}

uint32_t SelectMapperOutput(const char* choice) { return Outputs().Select(choice); }
uint32_t SetOutputOption(const char* key, const char* value) { return Outputs().SetOption(key, value); }
void DescribeMapperOutput(std::string* name, std::string* reason) { Outputs().DescribeMapper(name, reason); }

uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason) {
  return Outputs().GetOption(key, value, reason);
}

std::string ListOutputs() { return Outputs().List(); }

void WaitOutputTail(uint32_t maxMs) { Outputs().WaitTail(maxMs); }

}  // namespace wqmd::platform::posix
