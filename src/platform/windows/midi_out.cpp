// The MIDI output services of the Windows back end: winmm's outputs behind
// the engine's small handles.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstring>

#include "platform/backend.h"
#include "platform/core/handle_table.h"
#include "platform/core/immortal.h"
#include "platform/windows/midi_out.h"
#include "platform/windows/system_backend.h"

namespace wqmd::platform::windows {
namespace {

inline constexpr uint32_t kOpenSlots = 32;

// Open outputs: the system's HMIDIOUT behind each of the engine's handles.
// A slot stays reserved while the system opens, so that two threads opening
// at once never take the same one.
core::HandleTable<HMIDIOUT, kOpenSlots> outputs;

HMIDIOUT Output(MidiOutHandle handle) { return outputs.Find(handle); }

// winmm's outputs, each service as the system answers it.
class WinmmOutputs final : public core::MidiOutService {
 public:
  uint32_t NumDevs() override { return ::midiOutGetNumDevs(); }

  uint32_t DevCaps(uint32_t deviceId, MidiOutCaps* caps) override {
    if (caps == nullptr) return MMSYSERR_INVALPARAM;
    MIDIOUTCAPSA system{};
    MMRESULT result = ::midiOutGetDevCapsA(deviceId, &system, sizeof system);
    if (result != MMSYSERR_NOERROR) return result;
    *caps = MidiOutCaps{};
    caps->support = system.dwSupport & (MIDICAPS_VOLUME | MIDICAPS_LRVOLUME);
    caps->technology = system.wTechnology;
    caps->voices = system.wVoices;
    caps->channelMask = system.wChannelMask;
    // At most the room of ours, NUL-terminated whatever the driver wrote.
    const size_t length = strnlen(system.szPname, std::min(sizeof caps->name - 1, sizeof system.szPname));
    std::memcpy(caps->name, system.szPname, length);
    caps->name[length] = '\0';
    return MMSYSERR_NOERROR;
  }

  uint32_t Open(MidiOutHandle* handle, uint32_t deviceId) override {
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    *handle = 0;
    const uint32_t slot = outputs.Reserve();
    if (slot == decltype(outputs)::kNone) return MMSYSERR_NOMEM;
    HMIDIOUT system = nullptr;
    MMRESULT result = WinmmCalls().midiOutOpen(&system, deviceId, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
      outputs.Cancel(slot);
      return result;
    }
    *handle = outputs.Publish(slot, system);
    return MMSYSERR_NOERROR;
  }

  uint32_t ShortMsg(MidiOutHandle handle, uint32_t message) override {
    HMIDIOUT system = Output(handle);
    if (system == nullptr) return MMSYSERR_INVALHANDLE;
    // A short message holds at most three bytes of a system exclusive
    // message: the device never gets such a cut-off one.
    if (IsCutSysEx(message)) return MMSYSERR_NOERROR;
    return ::midiOutShortMsg(system, message);
  }

  uint32_t Reset(MidiOutHandle handle) override {
    HMIDIOUT system = Output(handle);
    return system ? ::midiOutReset(system) : MMSYSERR_INVALHANDLE;
  }

  uint32_t Close(MidiOutHandle handle) override {
    HMIDIOUT system = Output(handle);
    if (system == nullptr) return MMSYSERR_INVALHANDLE;
    MMRESULT result = WinmmCalls().midiOutClose(system);
    if (result == MMSYSERR_NOERROR) outputs.Release(handle);
    return result;
  }

  // The volume services take a device id where a handle is expected.
  uint32_t GetVolume(uint32_t deviceOrHandle, uint32_t* value) override {
    if (value == nullptr) return MMSYSERR_INVALPARAM;
    DWORD volume = 0;
    MMRESULT result = ::midiOutGetVolume(reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(deviceOrHandle)), &volume);
    if (result == MMSYSERR_NOERROR) *value = volume;
    return result;
  }

  uint32_t SetVolume(uint32_t deviceOrHandle, uint32_t value) override {
    return ::midiOutSetVolume(reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(deviceOrHandle)), value);
  }
};

}  // namespace

core::MidiOutService& MidiOuts() { return Immortal<WinmmOutputs>(); }

}  // namespace wqmd::platform::windows
