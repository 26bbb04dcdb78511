// The Windows system back end: the services the engine was designed against,
// from winmm (midi_out, timer) and kernel32 (memory, profile strings).
#include <windows.h>
#include <mmsystem.h>

#include "platform/backend.h"
#include "platform/core/immortal.h"
#include "platform/core/memory.h"
#include "platform/core/output_backend.h"
#include "platform/windows/midi_out.h"
#include "platform/windows/system_backend.h"
#include "platform/windows/timer.h"

namespace wqmd::platform {

SystemCalls& WinmmCalls() {
  static SystemCalls calls;
  return calls;
}

namespace {

class WindowsBackend final : public core::OutputBackend {
 public:
  uint32_t TimeGetDevCaps(TimeCaps* caps) override { return windows::TimerGetDevCaps(caps); }
  uint32_t TimeBeginPeriod(uint32_t period) override { return windows::TimerBeginPeriod(period); }
  uint32_t TimeEndPeriod(uint32_t period) override { return windows::TimerEndPeriod(period); }
  uint32_t TimeSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user,
                        uint32_t mode) override {
    return windows::TimerSetEvent(delay, resolution, callback, user, mode);
  }
  uint32_t TimeKillEvent(uint32_t timerId) override { return windows::TimerKillEvent(timerId); }
  uint32_t TimeGetTime() override { return windows::TimerGetTime(); }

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
    core::ReportFree(block);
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
  core::OutputSet& Outputs() override { return windows::MidiOutputSet(); }
};

}  // namespace

Backend& SystemBackend() {
  return Immortal<WindowsBackend>();
}

}  // namespace wqmd::platform
