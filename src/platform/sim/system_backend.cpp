// The simulated back end: the simulation's outputs (midi_out) and timers
// (timer), its memory and profile, and its reset to the defaults whenever it
// is selected.
#include "platform/backend.h"
#include "platform/core/immortal.h"
#include "platform/sim/memory.h"
#include "platform/sim/midi_out.h"
#include "platform/sim/profile.h"
#include "platform/sim/state.h"
#include "platform/sim/timer.h"

namespace wqmd::platform {
namespace {

class SimBackend final : public Backend {
 public:
  SimBackend() : Backend(sim::MidiOuts(), sim::Timers()) {}

  void* GlobalAllocFixed(uint32_t size) override { return sim::GlobalAllocFixed(size); }
  void GlobalFreeFixed(void* block) override { sim::GlobalFreeFixed(block); }

  uint32_t GetProfileString(const char* section, const char* key, const char* def, char* buffer,
                            uint32_t size) override {
    return sim::GetProfileString(section, key, def, buffer, size);
  }

  void Selected() override { sim::Reset(); }
};

}  // namespace

Backend& SimulationBackend() { return Immortal<SimBackend>(); }

}  // namespace wqmd::platform
