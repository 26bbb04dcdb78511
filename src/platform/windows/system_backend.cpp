// The Windows system back end: the services the engine was designed against,
// from winmm (midi_out, timer) and kernel32 (memory, profile strings).
#include <windows.h>
#include <mmsystem.h>

#include "platform/backend.h"
#include "platform/core/immortal.h"
#include "platform/core/memory.h"
#include "platform/windows/midi_out.h"
#include "platform/windows/system_backend.h"
#include "platform/windows/timer.h"

namespace wqmd::platform {

SystemCalls& WinmmCalls() {
  static SystemCalls calls;
  return calls;
}

namespace {

class WindowsBackend final : public Backend {
 public:
  WindowsBackend() : Backend(windows::MidiOuts(), windows::Timers()) {}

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
};

}  // namespace

Backend& SystemBackend() {
  return Immortal<WindowsBackend>();
}

}  // namespace wqmd::platform
