// The winmm driver: an output per device id of the system, which opens,
// sends, resets and closes through winmm, and its operations.
#include "platform/windows/winmm_output.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/windows/system_backend.h"

namespace wqmd::platform::windows {
namespace {

// Each output keeps its device id for life and gains a winmm handle in Open. Capability queries go
// by the id, so they work before any Open, while messages, reset and close need the handle.
// Discover and Device create these objects without touching the device; winmm's status codes pass
// to the caller unchanged.
class WinmmOutput final : public MidiOutput {
 public:
  explicit WinmmOutput(uint32_t deviceId) : deviceId_(deviceId) {}

  const MidiDriverOps& Driver() const override { return kWinmmDriverOps; }

  // Chosen by the name of its capabilities, as the system lists it.
  std::string Name() const override {
    const MidiOutCaps caps = Caps();
    return std::string(caps.name, strnlen(caps.name, sizeof caps.name));
  }

  MidiOutCaps Caps() const override {
    // Zeroed first because the status of GetCaps is dropped: when the query fails, the caller gets
    // empty capabilities and Name an empty string.
    MidiOutCaps caps{};
    GetCaps(&caps);
    return caps;
  }

  uint32_t GetCaps(MidiOutCaps* caps) const override {
    MIDIOUTCAPSA system{};
    MMRESULT result = ::midiOutGetDevCapsA(deviceId_, &system, sizeof system);
    // On failure the caller's structure is left as it was.
    if (result != MMSYSERR_NOERROR) return result;
    *caps = MidiOutCaps{};
    // Only the two volume bits pass; other support flags of the system are masked off.
    caps->support = system.dwSupport & (MIDICAPS_VOLUME | MIDICAPS_LRVOLUME);
    caps->technology = system.wTechnology;
    caps->voices = system.wVoices;
    caps->channelMask = system.wChannelMask;
    // At most the room of ours, NUL-terminated whatever the driver wrote.
    const size_t length = strnlen(system.szPname, std::min(sizeof caps->name - 1, sizeof system.szPname));
    std::memcpy(caps->name, system.szPname, length);
    // The length is at most one less than the size of the name, so the terminator stays inside it.
    caps->name[length] = '\0';
    return MMSYSERR_NOERROR;
  }

  // CALLBACK_NULL asks for no notifications, hence the zero callback and instance.
  uint32_t Open() override { return WinmmCalls().midiOutOpen(&system_, deviceId_, 0, 0, CALLBACK_NULL); }
  uint32_t ShortMsg(uint32_t message) override { return ::midiOutShortMsg(system_, message); }
  uint32_t Reset() override { return ::midiOutReset(system_); }
  uint32_t Close() override { return WinmmCalls().midiOutClose(system_); }

  // The system takes a device id where a handle is expected.
  uint32_t GetVolume(uint32_t* value) override {
    DWORD volume = 0;
    MMRESULT result = ::midiOutGetVolume(Target(), &volume);
    if (result == MMSYSERR_NOERROR) *value = volume;
    return result;
  }
  uint32_t SetVolume(uint32_t value) override { return ::midiOutSetVolume(Target(), value); }

 private:
  HMIDIOUT Target() const {
    // Widened to pointer size before the cast, so device id 2 becomes the handle value 2.
    return system_ != nullptr ? system_ : reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(deviceId_));
  }

  const uint32_t deviceId_;
  HMIDIOUT system_ = nullptr;  // while open
};

std::unique_ptr<MidiOutput> Device(uint32_t deviceId) { return std::make_unique<WinmmOutput>(deviceId); }

void Discover(MidiOutputs* outputs, const void*) {
  const UINT count = ::midiOutGetNumDevs();
  // Ids run from 0 to count - 1, in the system's order; with no devices the list gains nothing.
  for (UINT id = 0; id < count; ++id) outputs->push_back(Device(id));
}

int Resolve(const std::string& address, const MidiOutputs& outputs, std::string* why) {
  // A negative index means not found; only then does the caller get a reason to append to its
  // message.
  const int index = IndexOfOutput(outputs, address);
  *why = index >= 0 ? "" : ", but no such output is there";
  return index;
}

}  // namespace

const MidiDriverOps kWinmmDriverOps{.discover = Discover,
                                    .resolve = Resolve,
                                    .offer = nullptr,
                                    .lastError = nullptr,
                                    .getOption = nullptr,
                                    .checkOption = nullptr,
                                    .waitTail = nullptr,
                                    .device = Device};

}  // namespace wqmd::platform::windows
