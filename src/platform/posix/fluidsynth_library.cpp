// LoadFluidSynth: libfluidsynth.so.3 and its functions, bound once.
#include "platform/posix/fluidsynth_library.h"

#include "platform/core/immortal.h"
#include "platform/posix/library_messages.h"
#include "platform/posix/shared_library.h"

#ifdef WQMD_HAVE_ALSA
#include "platform/posix/alsa_library.h"
#endif

namespace wqmd::platform::posix {
namespace {

LoadedLibrary<FluidSynthLibrary>& Loaded() { return Immortal<LoadedLibrary<FluidSynthLibrary>>(); }

bool Bind(const SharedLibrary& library, FluidSynthLibrary* functions, std::string* why) {
#define WQMD_FLUIDSYNTH_BIND(name) &&library.Bind(&functions->name, #name, why)
  return true WQMD_FLUIDSYNTH_FUNCTIONS(WQMD_FLUIDSYNTH_BIND);
#undef WQMD_FLUIDSYNTH_BIND
}

void QuietFluidSynth(int, const char*, void*) {}

// FluidSynth's own log function for each level, as it had them at load.
fluid_log_function_t shownLog[LAST_LOG_LEVEL] = {};

void TurnFluidSynthMessages(bool quiet) {
  const FluidSynthLibrary& fluid = Loaded().functions();
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
    fluid.fluid_set_log_function(level, quiet ? QuietFluidSynth : shownLog[level], nullptr);
  }
}

void Started() {
  const FluidSynthLibrary& fluid = Loaded().functions();
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
    shownLog[level] = fluid.fluid_set_log_function(level, nullptr, nullptr);
    fluid.fluid_set_log_function(level, shownLog[level], nullptr);
  }
  AddLibraryMessageSwitch(TurnFluidSynthMessages);
#ifdef WQMD_HAVE_ALSA
  // FluidSynth's ALSA audio driver speaks through ALSA's library, which
  // FluidSynth has mapped: its messages follow the same switch.
  LoadAlsa();
#endif
}

}  // namespace

const FluidSynthLibrary* LoadFluidSynth(std::string* why) {
  return Loaded().Get(kFluidSynthLibraryName, Bind, Started, why);
}

}  // namespace wqmd::platform::posix
