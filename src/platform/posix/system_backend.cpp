// The POSIX system back end: memory from the C heap; the timer service,
// profile strings and MIDI outputs follow.
#include <cstdlib>
#include <new>

#include "platform/backend.h"

namespace wqmd::platform {
namespace {

class PosixBackend final : public Backend {
 public:
  uint32_t MidiOutGetNumDevs() override { return 0; }
  uint32_t MidiOutGetDevCaps(uint32_t, MidiOutCaps*) override { return kMmSysErrBadDeviceId; }
  uint32_t MidiOutOpen(MidiOutHandle* handle, uint32_t) override {
    if (handle) *handle = 0;
    return kMmSysErrBadDeviceId;
  }
  uint32_t MidiOutShortMsg(MidiOutHandle, uint32_t) override { return kMmSysErrInvalHandle; }
  uint32_t MidiOutReset(MidiOutHandle) override { return kMmSysErrInvalHandle; }
  uint32_t MidiOutClose(MidiOutHandle) override { return kMmSysErrInvalHandle; }
  uint32_t MidiOutGetVolume(uint32_t, uint32_t*) override { return kMmSysErrBadDeviceId; }
  uint32_t MidiOutSetVolume(uint32_t, uint32_t) override { return kMmSysErrBadDeviceId; }

  uint32_t TimeGetDevCaps(TimeCaps*) override { return kTimerErrNoCanDo; }
  uint32_t TimeBeginPeriod(uint32_t) override { return kTimerErrNoCanDo; }
  uint32_t TimeEndPeriod(uint32_t) override { return kTimerErrNoCanDo; }
  uint32_t TimeSetEvent(uint32_t, uint32_t, TimerCallback, uintptr_t, uint32_t) override { return 0; }
  uint32_t TimeKillEvent(uint32_t) override { return kMmSysErrInvalParam; }
  uint32_t TimeGetTime() override { return 0; }

  void* GlobalAllocFixed(uint32_t size) override { return std::malloc(size); }
  void GlobalFreeFixed(void* block) override {
    SimForgetBlock(block);
    std::free(block);
  }

  uint32_t GetProfileString(const char*, const char*, const char* def, char* buffer, uint32_t size) override {
    return CopyProfileValue(def, buffer, size);
  }
};

}  // namespace

Backend& SystemBackend() {
  alignas(PosixBackend) static unsigned char storage[sizeof(PosixBackend)];
  static Backend* backend = new (storage) PosixBackend();
  return *backend;
}

}  // namespace wqmd::platform
