// The web back end: the clock from performance.now(), timer events run by
// WqWebPump, which the page calls from a steady source, MIDI messages handed
// to the page's module object, memory from the C heap and no profile (every
// setting keeps its default; the page changes them with WqMDSet).
#include <emscripten.h>

#include <cstdint>

#include "platform/backend.h"
#include "platform/core/immortal.h"
#include "platform/core/memory.h"
#include "platform/core/output_backend.h"
#include "platform/web/timer.h"
#include "platform/web/web_output.h"

// The page's side: Module.onMidiOut(message) and Module.onMidiVolume(value),
// each only when the page has set it.
EM_JS(void, wqmd_web_send, (uint32_t message), {
  if (Module["onMidiOut"]) Module["onMidiOut"](message >>> 0);
});
EM_JS(void, wqmd_web_volume, (uint32_t value), {
  if (Module["onMidiVolume"]) Module["onMidiVolume"](value >>> 0);
});

namespace wqmd::platform::web {
namespace {

uint64_t NowMs() { return static_cast<uint64_t>(emscripten_get_now()); }

class WebBackend final : public core::OutputBackend {
 public:
  uint32_t TimeGetDevCaps(TimeCaps* caps) override { return TimerGetDevCaps(caps); }
  uint32_t TimeBeginPeriod(uint32_t period) override { return TimerBeginPeriod(period); }
  uint32_t TimeEndPeriod(uint32_t period) override { return TimerEndPeriod(period); }
  uint32_t TimeSetEvent(uint32_t delay, uint32_t, TimerCallback callback, uintptr_t user, uint32_t mode) override {
    return TimerSetEvent(delay, callback, user, mode, NowMs());
  }
  uint32_t TimeKillEvent(uint32_t timerId) override { return TimerKillEvent(timerId); }
  uint32_t TimeGetTime() override { return static_cast<uint32_t>(NowMs()); }

  void* GlobalAllocFixed(uint32_t size) override { return core::HeapAllocate(size); }
  void GlobalFreeFixed(void* block) override { core::HeapFree(block); }

  uint32_t GetProfileString(const char*, const char*, const char* def, char* buffer, uint32_t size) override {
    return CopyProfileValue(def, buffer, size);
  }

 private:
  core::OutputSet& Outputs() override { return output_; }

  WebOutput output_{OutputSink{&wqmd_web_send, &wqmd_web_volume}};
};

}  // namespace
}  // namespace wqmd::platform::web

namespace wqmd::platform {

Backend& SystemBackend() {
  return Immortal<web::WebBackend>();
}

const MidiDriverTable& SystemDrivers() { return web::MidiDrivers(); }

}  // namespace wqmd::platform

// Runs the timer events that are due; the page calls it a few hundred times
// a second from its steady source.
extern "C" EMSCRIPTEN_KEEPALIVE void WqWebPump() { wqmd::platform::web::PumpTimers(wqmd::platform::web::NowMs()); }
