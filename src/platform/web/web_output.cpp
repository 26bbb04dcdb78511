#include "platform/web/web_output.h"

#include <cstring>

#include "platform/backend.h"
#include "platform/core/short_message.h"

namespace wqmd::platform::web {
namespace {

inline constexpr uint32_t kTechnologySoftwareSynth = 7;
inline constexpr uint32_t kTechnologyMapper = 5;
inline constexpr char kDeviceName[] = "web output";

}  // namespace

uint32_t WebOutput::DevCaps(uint32_t deviceId, MidiOutCaps* caps) const {
  if (caps == nullptr) return kMmSysErrInvalParam;
  if (deviceId != 0 && deviceId != kMidiMapper) return kMmSysErrBadDeviceId;
  *caps = MidiOutCaps{};
  caps->support = kMidiCapsVolume | kMidiCapsLrVolume;
  caps->technology = deviceId == kMidiMapper ? kTechnologyMapper : kTechnologySoftwareSynth;
  caps->voices = 256;
  caps->channelMask = 0xFFFF;
  std::memcpy(caps->name, kDeviceName, sizeof kDeviceName);
  return kMmSysErrNoError;
}

uint32_t WebOutput::Open(MidiOutHandle* handle, uint32_t deviceId) {
  if (handle == nullptr) return kMmSysErrInvalParam;
  *handle = 0;
  if (deviceId != 0 && deviceId != kMidiMapper) return kMmSysErrBadDeviceId;
  const uint32_t slot = handles_.Reserve();
  if (slot == Handles::kNone) return kMmSysErrNoMem;
  *handle = handles_.Publish(slot, true);
  return kMmSysErrNoError;
}

uint32_t WebOutput::ShortMsg(MidiOutHandle handle, uint32_t message) {
  if (!IsOpen(handle)) return kMmSysErrInvalHandle;
  const ShortMessage m = ShortMessage::Unpack(message);
  // A data byte is no message, and a system-exclusive start would leave the
  // receiver waiting for an end that never comes.
  if (m.status < 0x80 || IsCutSysEx(message)) return kMmSysErrNoError;
  sounding_.Track(m);
  sink_.send(message & 0xFFFFFF);
  return kMmSysErrNoError;
}

uint32_t WebOutput::Reset(MidiOutHandle handle) {
  if (!IsOpen(handle)) return kMmSysErrInvalHandle;
  sounding_.Reset([this](uint32_t message) {
    sink_.send(message);
    return true;
  });
  return kMmSysErrNoError;
}

uint32_t WebOutput::Close(MidiOutHandle handle) {
  if (!handles_.Release(handle)) return kMmSysErrInvalHandle;
  if (handles_.Empty()) Silence();
  return kMmSysErrNoError;
}

uint32_t WebOutput::GetVolume(uint32_t deviceOrHandle, uint32_t* value) const {
  if (value == nullptr) return kMmSysErrInvalParam;
  if (!IsDevice(deviceOrHandle)) return kMmSysErrBadDeviceId;
  *value = volume_;
  return kMmSysErrNoError;
}

uint32_t WebOutput::SetVolume(uint32_t deviceOrHandle, uint32_t value) {
  if (!IsDevice(deviceOrHandle)) return kMmSysErrBadDeviceId;
  volume_ = value;
  sink_.volume(value);
  return kMmSysErrNoError;
}

bool WebOutput::IsOpen(MidiOutHandle handle) const { return handles_.IsOpen(handle); }

bool WebOutput::IsDevice(uint32_t deviceOrHandle) const {
  return deviceOrHandle == 0 || deviceOrHandle == kMidiMapper || IsOpen(deviceOrHandle);
}

void WebOutput::Silence() {
  sounding_.Release([this](uint32_t message) {
    sink_.send(message);
    return true;
  });
}

}  // namespace wqmd::platform::web
