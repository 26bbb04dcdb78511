// The dispatcher: every platform operation goes to the selected back end's
// part for it.
// The selection is read by the timer thread too, hence the atomic; the back
// ends themselves are never destroyed, so a pointer read once stays valid.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/core/memory.h"
#include "platform/platform.h"

namespace wqmd::platform {
namespace {

// Holds the one pointer that decides where platform calls go, and forwards each call to the
// matching part of that back end. Null means that nothing is chosen yet: the first call through
// Active then picks a back end from the environment, unless SelectBackend has stored one before.
// The selection can change between calls, so an operation of two steps fetches its part once and
// finishes on the same back end.
std::atomic<Backend*> activeBackend{nullptr};

// The first call decides: WQMD_PLATFORM=sim in the environment makes the
// simulation active from the first call on (the library's own start-up at
// load included).
Backend* ChooseInitialBackend() {
  const char* choice = std::getenv("WQMD_PLATFORM");
  Backend* wanted = &SystemBackend();
  if (choice != nullptr && std::strcmp(choice, "sim") == 0) {
    wanted = &SimulationBackend();
    // Runs before the pointer is published, so that no thread reaches the simulation through it
    // ahead of this call.
    wanted->Selected();
  }
  // Only a null pointer is replaced. When another thread or SelectBackend got there first, the
  // exchange fails and leaves the winner in expected, so every caller goes on with the back end
  // that was really installed.
  Backend* expected = nullptr;
  if (activeBackend.compare_exchange_strong(expected, wanted, std::memory_order_acq_rel)) return wanted;
  return expected;
}

// The acquire load pairs with the release in SelectBackend and in the exchange above: whoever sees
// the pointer also sees what Selected wrote before it.
inline Backend& Active() {
  Backend* backend = activeBackend.load(std::memory_order_acquire);
  if (backend == nullptr) [[unlikely]] backend = ChooseInitialBackend();
  return *backend;
}

inline core::MidiOutService& Outputs() { return Active().midiOut; }
inline core::TimerService& Timers() { return Active().timer; }

}  // namespace

// Answers the length without the terminator. A null text copies as an empty string, and a null
// buffer or size 0 writes nothing.
uint32_t CopyProfileValue(const char* text, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  size_t length = text ? std::strlen(text) : 0;
  // Leaves room for the terminator: "hello" into a buffer of 4 gives "hel" and answers 3. The
  // check for size 0 above keeps size - 1 from wrapping.
  if (length > size - 1) length = size - 1;
  if (length) std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

std::string OutputListLine(uint32_t deviceId, const std::string& name, const MidiOutCaps& caps, bool mapper) {
  // The length is bounded by the array, so a name that fills all 32 bytes without a NUL is not
  // read past its end.
  const std::string description(caps.name, strnlen(caps.name, sizeof caps.name));
  return std::to_string(deviceId) + '\t' + name + '\t' + description + '\t' + std::to_string(caps.technology) + '\t' +
         std::to_string(caps.support) + '\t' + (mapper ? "*" : "-") + '\n';
}

void* Backend::GlobalAllocFixed(uint32_t size) { return core::HeapAllocate(size); }
void Backend::GlobalFreeFixed(void* block) { core::HeapFree(block); }

void Backend::Selected() {}

// Goes through Active, so merely asking makes the initial choice when none has been made.
BackendKind ActiveBackend() {
  return &Active() == &SimulationBackend() ? BackendKind::Simulation : BackendKind::System;
}

// Selected runs on every selection, also when the back end is active already, and always before
// the store makes it visible to other threads.
void SelectBackend(BackendKind kind) {
  Backend& backend = kind == BackendKind::Simulation ? SimulationBackend() : SystemBackend();
  backend.Selected();
  activeBackend.store(&backend, std::memory_order_release);
}

uint32_t midiOutGetNumDevs() { return Outputs().NumDevs(); }
uint32_t midiOutGetDevCapsA(uint32_t deviceId, MidiOutCaps* caps) {
  // One reference serves both the id translation and the call, so a selection changed in between
  // cannot hand one back end's device id to another.
  core::MidiOutService& outputs = Outputs();
  return outputs.DevCaps(outputs.MapperDevice(deviceId), caps);
}
uint32_t midiOutOpen(MidiOutHandle* handle, uint32_t deviceId) {
  core::MidiOutService& outputs = Outputs();
  return outputs.Open(handle, outputs.MapperDevice(deviceId));
}
uint32_t midiOutShortMsg(MidiOutHandle handle, uint32_t message) { return Outputs().ShortMsg(handle, message); }
uint32_t midiOutReset(MidiOutHandle handle) { return Outputs().Reset(handle); }
uint32_t midiOutClose(MidiOutHandle handle) { return Outputs().Close(handle); }
// The argument may be a handle as well as a device id, and both pass through MapperDevice before
// the back end sees them.
uint32_t midiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value) {
  core::MidiOutService& outputs = Outputs();
  return outputs.GetVolume(outputs.MapperDevice(deviceOrHandle), value);
}
uint32_t midiOutSetVolume(uint32_t deviceOrHandle, uint32_t value) {
  core::MidiOutService& outputs = Outputs();
  return outputs.SetVolume(outputs.MapperDevice(deviceOrHandle), value);
}

uint32_t timeGetDevCaps(TimeCaps* caps) { return Timers().DevCaps(caps); }
uint32_t timeBeginPeriod(uint32_t period) { return Timers().BeginPeriod(period); }
uint32_t timeEndPeriod(uint32_t period) { return Timers().EndPeriod(period); }
uint32_t timeSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user, uint32_t mode) {
  return Timers().SetEvent(delay, resolution, callback, user, mode);
}
uint32_t timeKillEvent(uint32_t timerId) { return Timers().KillEvent(timerId); }
uint32_t timeGetTime() { return Timers().Time(); }

// Makes at most three attempts, without a pause between them, and stops at the first success.
// False means that all three failed.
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

uint32_t SelectMapperOutput(const char* choice) { return Outputs().SelectMapperOutput(choice); }
uint32_t SetOutputOption(const char* key, const char* value) { return Outputs().SetOutputOption(key, value); }
uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason) {
  return Outputs().GetOutputOption(key, value, reason);
}
void DescribeMapperOutput(std::string* name, std::string* reason) { Outputs().DescribeMapperOutput(name, reason); }
std::string ListOutputs() { return Outputs().ListOutputs(); }
void WaitOutputTail(uint32_t maxMs) { Outputs().WaitOutputTail(maxMs); }

}  // namespace wqmd::platform
