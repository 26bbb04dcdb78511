// The Windows system back end: the services the engine was designed against,
// from winmm and kernel32.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/backend.h"
#include "platform/immortal.h"
#include "platform/windows/system_backend.h"

namespace wqmd::platform {

SystemCalls& WinmmCalls() {
  static SystemCalls calls;
  return calls;
}

namespace {

inline constexpr uint32_t kOpenSlots = 32;
inline constexpr uint32_t kTimerSlots = 64;

// Open outputs: the engine's handles are small numbers; the system's
// HMIDIOUT behind each lives here.  A slot being opened holds kOpening, so
// that two threads opening at once never take the same one.
const HMIDIOUT kOpening = reinterpret_cast<HMIDIOUT>(~uintptr_t{0});

struct OutputSlot {
  std::atomic<HMIDIOUT> handle{nullptr};
};

// Timer events: the system calls TimerTrampoline with the slot number and
// the slot's arming count, which calls the engine's callback with the
// system's timer id.  The count, not the id, tells whose event it is: the
// system may call before timeSetEvent has returned the id.
inline constexpr UINT kPending = UINT_MAX;  // armed, timeSetEvent not yet returned

struct TimerSlot {
  std::atomic<UINT> timerId{0};         // 0 free, kPending, or the system's id
  std::atomic<uint32_t> armed{0};       // arming count of the event now in the slot
  TimerCallback callback = nullptr;
  uintptr_t user = 0;
  UINT mode = 0;
  std::atomic<UINT> runningId{0};       // the event whose callback runs now
  std::atomic<DWORD> runningThread{0};  // and the thread it runs on
};

OutputSlot outputs[kOpenSlots];
TimerSlot timers[kTimerSlots];
SRWLOCK timerLock = SRWLOCK_INIT;

}  // namespace

void CALLBACK TimerTrampoline(UINT timerId, UINT, DWORD_PTR cookie, DWORD_PTR, DWORD_PTR) {
  TimerSlot& slot = timers[cookie % kTimerSlots];
  const auto arming = static_cast<uint32_t>(cookie / kTimerSlots);
  // Marked running before the check, so that a kill that cleared the slot
  // either stops this call here or waits for it.
  slot.runningThread.store(GetCurrentThreadId(), std::memory_order_release);
  slot.runningId.store(timerId, std::memory_order_seq_cst);
  UINT current = slot.timerId.load(std::memory_order_seq_cst);
  const bool live = (current == timerId || current == kPending) &&
                    slot.armed.load(std::memory_order_seq_cst) == arming;
  // A one-shot event is gone before its callback runs, so the callback may
  // schedule its successor into the same slot.  Early, the slot is freed
  // here and TimeSetEvent leaves it free.
  if (live && slot.mode == TIME_ONESHOT) {
    while (!slot.timerId.compare_exchange_strong(current, 0)) {
      // TimeSetEvent may have stored the id meanwhile: still this event.
      // Anything else means it was killed.
      if (current != timerId) {
        current = 0;
        break;
      }
    }
  }
  if (live && current != 0) slot.callback(timerId, 0, slot.user, 0, 0);
  slot.runningId.store(0, std::memory_order_release);
  slot.runningThread.store(0, std::memory_order_release);
}

namespace {

class WindowsBackend final : public Backend {
 public:
  uint32_t MidiOutGetNumDevs() override { return ::midiOutGetNumDevs(); }

  uint32_t MidiOutGetDevCaps(uint32_t deviceId, MidiOutCaps* caps) override {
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

  uint32_t MidiOutOpen(MidiOutHandle* handle, uint32_t deviceId) override {
    if (handle == nullptr) return MMSYSERR_INVALPARAM;
    *handle = 0;
    for (uint32_t i = 0; i < kOpenSlots; ++i) {
      HMIDIOUT free = nullptr;
      if (!outputs[i].handle.compare_exchange_strong(free, kOpening)) continue;
      HMIDIOUT system = nullptr;
      MMRESULT result = WinmmCalls().midiOutOpen(&system, deviceId, 0, 0, CALLBACK_NULL);
      if (result != MMSYSERR_NOERROR) {
        outputs[i].handle.store(nullptr, std::memory_order_release);
        return result;
      }
      outputs[i].handle.store(system, std::memory_order_release);
      *handle = i + 1;
      return MMSYSERR_NOERROR;
    }
    return MMSYSERR_NOMEM;
  }

  uint32_t MidiOutShortMsg(MidiOutHandle handle, uint32_t message) override {
    HMIDIOUT system = Output(handle);
    if (system == nullptr) return MMSYSERR_INVALHANDLE;
    // A short message holds at most three bytes of a system exclusive
    // message: the device never gets such a cut-off one.
    if (IsCutSysEx(message)) return MMSYSERR_NOERROR;
    return ::midiOutShortMsg(system, message);
  }

  uint32_t MidiOutReset(MidiOutHandle handle) override {
    HMIDIOUT system = Output(handle);
    return system ? ::midiOutReset(system) : MMSYSERR_INVALHANDLE;
  }

  uint32_t MidiOutClose(MidiOutHandle handle) override {
    HMIDIOUT system = Output(handle);
    if (system == nullptr) return MMSYSERR_INVALHANDLE;
    MMRESULT result = WinmmCalls().midiOutClose(system);
    if (result == MMSYSERR_NOERROR) outputs[handle - 1].handle.store(nullptr, std::memory_order_release);
    return result;
  }

  // The volume services take a device id where a handle is expected.
  uint32_t MidiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value) override {
    if (value == nullptr) return MMSYSERR_INVALPARAM;
    DWORD volume = 0;
    MMRESULT result = ::midiOutGetVolume(reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(deviceOrHandle)), &volume);
    if (result == MMSYSERR_NOERROR) *value = volume;
    return result;
  }

  uint32_t MidiOutSetVolume(uint32_t deviceOrHandle, uint32_t value) override {
    return ::midiOutSetVolume(reinterpret_cast<HMIDIOUT>(static_cast<UINT_PTR>(deviceOrHandle)), value);
  }

  uint32_t TimeGetDevCaps(TimeCaps* caps) override {
    if (caps == nullptr) return TIMERR_NOCANDO;
    TIMECAPS system{};
    MMRESULT result = ::timeGetDevCaps(&system, sizeof system);
    if (result == MMSYSERR_NOERROR) {
      caps->periodMin = system.wPeriodMin;
      caps->periodMax = system.wPeriodMax;
    }
    return result;
  }

  uint32_t TimeBeginPeriod(uint32_t period) override { return ::timeBeginPeriod(period); }
  uint32_t TimeEndPeriod(uint32_t period) override { return ::timeEndPeriod(period); }

  uint32_t TimeSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user,
                        uint32_t mode) override {
    if (callback == nullptr) return 0;
    UINT systemMode = (mode == kTimePeriodic ? TIME_PERIODIC : TIME_ONESHOT) | TIME_CALLBACK_FUNCTION;
    AcquireSRWLockExclusive(&timerLock);
    uint32_t id = 0;
    for (DWORD_PTR i = 0; i < kTimerSlots; ++i) {
      TimerSlot& slot = timers[i];
      bool busy = slot.runningId.load() != 0 && slot.runningThread.load() != GetCurrentThreadId();
      if (slot.timerId.load() != 0 || busy) continue;
      slot.callback = callback;
      slot.user = user;
      slot.mode = (systemMode & TIME_PERIODIC) ? TIME_PERIODIC : TIME_ONESHOT;
      // The slot is published before the system can call into it; a call
      // that comes before the id does is this event's.
      const uint32_t arming = (slot.armed.load() + 1) % (UINT32_MAX / kTimerSlots);
      slot.armed.store(arming, std::memory_order_seq_cst);
      slot.timerId.store(kPending, std::memory_order_seq_cst);
      id = WinmmCalls().timeSetEvent(delay, resolution, TimerTrampoline, i + DWORD_PTR{arming} * kTimerSlots,
                                     systemMode);
      // A one-shot that has already run left the slot free: it stays free.
      UINT pending = kPending;
      slot.timerId.compare_exchange_strong(pending, id);
      break;
    }
    ReleaseSRWLockExclusive(&timerLock);
    return id;
  }

  // The system does not promise that a running callback has finished when
  // timeKillEvent returns; the engine frees what the callback reads right
  // after, so this waits for it, unless it is that callback calling.
  uint32_t TimeKillEvent(uint32_t timerId) override {
    if (timerId == 0) return MMSYSERR_INVALPARAM;
    MMRESULT result = WinmmCalls().timeKillEvent(timerId);
    for (TimerSlot& slot : timers) {
      if (slot.timerId.load() == timerId) slot.timerId.store(0, std::memory_order_release);
      while (slot.runningId.load(std::memory_order_acquire) == timerId &&
             slot.runningThread.load(std::memory_order_acquire) != GetCurrentThreadId()) {
        SwitchToThread();
      }
    }
    return result;
  }

  uint32_t TimeGetTime() override { return ::timeGetTime(); }

  // Moveable, shareable global memory, locked for its whole life so that the
  // block never moves.
  void* GlobalAllocFixed(uint32_t size) override {
    HGLOBAL handle = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, size);
    if (handle == nullptr) return nullptr;
    void* pointer = ::GlobalLock(handle);
    if (pointer == nullptr) ::GlobalFree(handle);
    return pointer;
  }

  void GlobalFreeFixed(void* block) override {
    SimForgetBlock(block);
    HGLOBAL handle = ::GlobalHandle(block);
    if (handle == nullptr) return;
    ::GlobalUnlock(handle);
    ::GlobalFree(handle);
  }

  uint32_t GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                            uint32_t size) override {
    if (buffer == nullptr || size == 0) return 0;
    return ::GetProfileStringA(section, key, def ? def : "", buffer, size);
  }

 private:
  static HMIDIOUT Output(MidiOutHandle handle) {
    if (handle == 0 || handle > kOpenSlots) return nullptr;
    return outputs[handle - 1].handle.load(std::memory_order_acquire);
  }
};

}  // namespace

Backend& SystemBackend() {
  return Immortal<WindowsBackend>();
}

}  // namespace wqmd::platform
