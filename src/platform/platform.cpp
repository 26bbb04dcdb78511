// The dispatcher: every platform operation goes to the selected back end.
// The selection is read by the timer thread too, hence the atomic; the back
// ends themselves are never destroyed, so a pointer read once stays valid.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/platform.h"

namespace wqmd::platform {
namespace {

std::atomic<Backend*> activeBackend{nullptr};

// The first call decides: WQMD_PLATFORM=sim in the environment makes the
// simulation active from the first call on (the library's own start-up at
// load included).
Backend* ChooseInitialBackend() {
  const char* choice = std::getenv("WQMD_PLATFORM");
  Backend* wanted = &SystemBackend();
  if (choice != nullptr && std::strcmp(choice, "sim") == 0) {
    wanted = &SimulationBackend();
    wanted->Selected();
  }
  Backend* expected = nullptr;
  if (activeBackend.compare_exchange_strong(expected, wanted, std::memory_order_acq_rel)) return wanted;
  return expected;
}

inline Backend& Active() {
  Backend* backend = activeBackend.load(std::memory_order_acquire);
  if (backend == nullptr) [[unlikely]] backend = ChooseInitialBackend();
  return *backend;
}

}  // namespace

uint32_t CopyProfileValue(const char* text, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t length = text ? std::strlen(text) : 0;
  if (length > size - 1) length = size - 1;
  if (length) std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

std::string OutputListLine(uint32_t deviceId, const std::string& name, const MidiOutCaps& caps, bool mapper) {
  const std::string description(caps.name, strnlen(caps.name, sizeof caps.name));
  return std::to_string(deviceId) + '\t' + name + '\t' + description + '\t' + std::to_string(caps.technology) + '\t' +
         std::to_string(caps.support) + '\t' + (mapper ? "*" : "-") + '\n';
}

namespace {

std::string CapsName(const MidiOutCaps& caps) { return std::string(caps.name, strnlen(caps.name, sizeof caps.name)); }

}  // namespace

uint32_t Backend::SelectMapperOutput(const char* choice) {
  if (choice == nullptr || *choice == '\0') {
    mapperDevice_.store(kMidiMapper, std::memory_order_relaxed);
    return kMmSysErrNoError;
  }
  const uint32_t count = MidiOutGetNumDevs();
  for (uint32_t id = 0; id < count; ++id) {
    MidiOutCaps caps{};
    if (MidiOutGetDevCaps(id, &caps) == kMmSysErrNoError && CapsName(caps) == choice) {
      mapperDevice_.store(id, std::memory_order_relaxed);
      return kMmSysErrNoError;
    }
  }
  return kMmSysErrInvalParam;
}

uint32_t Backend::SetOutputOption(const char*, const char*) { return kMmSysErrInvalParam; }

uint32_t Backend::GetOutputOption(const char*, std::string*, std::string*) { return kMmSysErrInvalParam; }

void Backend::DescribeMapperOutput(std::string* name, std::string* reason) {
  MidiOutCaps caps{};
  const uint32_t device = MapperDevice(kMidiMapper);
  const bool present = MidiOutGetNumDevs() != 0 && MidiOutGetDevCaps(device, &caps) == kMmSysErrNoError;
  *name = present ? CapsName(caps) : "";
  if (device != kMidiMapper) {
    *reason = present ? "the host chose " + *name : "the output the host chose is not there";
  } else {
    *reason = present ? "the system's MIDI mapper" : "the system has no MIDI output";
  }
}

std::string Backend::ListOutputs() {
  std::string text;
  const uint32_t count = MidiOutGetNumDevs();
  for (uint32_t id = 0; id < count; ++id) {
    MidiOutCaps caps{};
    if (MidiOutGetDevCaps(id, &caps) != kMmSysErrNoError) continue;
    text += OutputListLine(id, CapsName(caps), caps, false);
  }
  return text;
}

void Backend::WaitOutputTail(uint32_t) {}

void Backend::Selected() {}

BackendKind ActiveBackend() {
  return &Active() == &SimulationBackend() ? BackendKind::Simulation : BackendKind::System;
}

void SelectBackend(BackendKind kind) {
  Backend& backend = kind == BackendKind::Simulation ? SimulationBackend() : SystemBackend();
  backend.Selected();
  activeBackend.store(&backend, std::memory_order_release);
}

uint32_t midiOutGetNumDevs() { return Active().MidiOutGetNumDevs(); }
uint32_t midiOutGetDevCapsA(uint32_t deviceId, MidiOutCaps* caps) {
  Backend& backend = Active();
  return backend.MidiOutGetDevCaps(backend.MapperDevice(deviceId), caps);
}
uint32_t midiOutOpen(MidiOutHandle* handle, uint32_t deviceId) {
  Backend& backend = Active();
  return backend.MidiOutOpen(handle, backend.MapperDevice(deviceId));
}
uint32_t midiOutShortMsg(MidiOutHandle handle, uint32_t message) { return Active().MidiOutShortMsg(handle, message); }
uint32_t midiOutReset(MidiOutHandle handle) { return Active().MidiOutReset(handle); }
uint32_t midiOutClose(MidiOutHandle handle) { return Active().MidiOutClose(handle); }
uint32_t midiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value) {
  Backend& backend = Active();
  return backend.MidiOutGetVolume(backend.MapperDevice(deviceOrHandle), value);
}
uint32_t midiOutSetVolume(uint32_t deviceOrHandle, uint32_t value) {
  Backend& backend = Active();
  return backend.MidiOutSetVolume(backend.MapperDevice(deviceOrHandle), value);
}

uint32_t timeGetDevCaps(TimeCaps* caps) { return Active().TimeGetDevCaps(caps); }
uint32_t timeBeginPeriod(uint32_t period) { return Active().TimeBeginPeriod(period); }
uint32_t timeEndPeriod(uint32_t period) { return Active().TimeEndPeriod(period); }
uint32_t timeSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user, uint32_t mode) {
  return Active().TimeSetEvent(delay, resolution, callback, user, mode);
}
uint32_t timeKillEvent(uint32_t timerId) { return Active().TimeKillEvent(timerId); }
uint32_t timeGetTime() { return Active().TimeGetTime(); }

bool KillTimerEvent(uint32_t timerId) {
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (timeKillEvent(timerId) == kMmSysErrNoError) return true;
  }
  return false;
}

void* GlobalAllocFixed(uint32_t size) { return Active().GlobalAllocFixed(size); }
void GlobalFreeFixed(void* block) { Active().GlobalFreeFixed(block); }

uint32_t GetProfileStringA(const char* section, const char* key, const char* def, char* buffer, uint32_t size) {
  return Active().GetProfileString(section, key, def, buffer, size);
}

uint32_t SelectMapperOutput(const char* choice) { return Active().SelectMapperOutput(choice); }
uint32_t SetOutputOption(const char* key, const char* value) { return Active().SetOutputOption(key, value); }
uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason) {
  return Active().GetOutputOption(key, value, reason);
}
void DescribeMapperOutput(std::string* name, std::string* reason) { Active().DescribeMapperOutput(name, reason); }
std::string ListOutputs() { return Active().ListOutputs(); }
void WaitOutputTail(uint32_t maxMs) { Active().WaitOutputTail(maxMs); }

}  // namespace wqmd::platform
