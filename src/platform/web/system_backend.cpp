// The web back end: the clock from performance.now(), timer events run by
// WqWebPump, which the page calls from a steady source, MIDI messages handed
// to the page's module object, memory from the C heap and no profile (every
// setting keeps its default; the page changes them with WqMDSet).
#include <emscripten.h>

#include <cstdint>

#include "platform/backend.h"
#include "platform/core/immortal.h"
#include "platform/core/short_message.h"
#include "platform/web/timer.h"
#include "platform/web/web_output.h"

// The page's side: Module.onMidiOut(message, length) and
// Module.onMidiVolume(value), each only when the page has set it.
EM_JS(void, wqmd_web_send, (uint32_t message, int length), {
  if (Module["onMidiOut"]) Module["onMidiOut"](message >>> 0, length);
});
EM_JS(void, wqmd_web_volume, (uint32_t value), {
  if (Module["onMidiVolume"]) Module["onMidiVolume"](value >>> 0);
});

namespace wqmd::platform::web {
namespace {

uint64_t NowMs() { return static_cast<uint64_t>(emscripten_get_now()); }

class WebBackend final : public Backend {
 public:
  WebBackend() : Backend(output_, timers_) {}

  uint32_t GetProfileString(const char*, const char*, const char* def, char* buffer, uint32_t size) override {
    return CopyProfileValue(def, buffer, size);
  }

  void Pump() { timers_.Pump(); }

 private:
  WebOutput output_{OutputSink{&wqmd_web_send, &wqmd_web_volume}};
  PumpedTimers timers_{&NowMs};
};

WebBackend& Web() { return Immortal<WebBackend>(); }

}  // namespace
}  // namespace wqmd::platform::web

namespace wqmd::platform {

Backend& SystemBackend() { return web::Web(); }

const MidiDriverTable& SystemDrivers() { return web::MidiDrivers(); }

}  // namespace wqmd::platform

// Runs the timer events that are due; the page calls it a few hundred times
// a second from its steady source.
extern "C" EMSCRIPTEN_KEEPALIVE void WqWebPump() { wqmd::platform::web::Web().Pump(); }

// The number of bytes of a short message (packed as the outputs take it) a
// MIDI port takes, 0 for what no port carries: the page's messageBytes.
extern "C" EMSCRIPTEN_KEEPALIVE uint32_t WqWebMessageLength(uint32_t message) {
  return static_cast<uint32_t>(wqmd::platform::ShortMessage::Unpack(message).PortLength());
}
