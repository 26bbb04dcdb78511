// LoadFluidSynth: libfluidsynth.so.3 and its functions, bound once.
#include "platform/posix/fluidsynth_library.h"

#include <mutex>

#include "platform/immortal.h"
#include "platform/posix/library_messages.h"
#include "platform/posix/shared_library.h"

#ifdef WQMD_HAVE_ALSA
#include "platform/posix/alsa_library.h"
#endif

namespace wqmd::platform::posix {
namespace {

struct Loaded {
  std::once_flag once;
  SharedLibrary library;
  FluidSynthLibrary functions{};
  bool complete = false;
  std::string why;
};

void QuietFluidSynth(int, const char*, void*) {}

// FluidSynth's own log function for each level, as it had them at load.
fluid_log_function_t shownLog[LAST_LOG_LEVEL] = {};

void TurnFluidSynthMessages(bool quiet) {
  const FluidSynthLibrary& fluid = Immortal<Loaded>().functions;
  for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
    fluid.fluid_set_log_function(level, quiet ? QuietFluidSynth : shownLog[level], nullptr);
  }
}

}  // namespace

const FluidSynthLibrary* LoadFluidSynth(std::string* why) {
  Loaded& loaded = Immortal<Loaded>();
  std::call_once(loaded.once, [&loaded] {
    if (!loaded.library.Open(kFluidSynthLibraryName, &loaded.why)) return;
    bool complete = true;
#define WQMD_FLUIDSYNTH_BIND(name) \
  complete = complete && loaded.library.Bind(&loaded.functions.name, #name, &loaded.why);
    WQMD_FLUIDSYNTH_FUNCTIONS(WQMD_FLUIDSYNTH_BIND)
#undef WQMD_FLUIDSYNTH_BIND
    loaded.complete = complete;
    if (!complete) return;
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level) {
      shownLog[level] = loaded.functions.fluid_set_log_function(level, nullptr, nullptr);
      loaded.functions.fluid_set_log_function(level, shownLog[level], nullptr);
    }
    AddLibraryMessageSwitch(TurnFluidSynthMessages);
#ifdef WQMD_HAVE_ALSA
    // FluidSynth's ALSA audio driver speaks through ALSA's library, which
    // FluidSynth has mapped: its messages follow the same switch.
    LoadAlsa();
#endif
  });
  if (!loaded.complete && why != nullptr) *why = loaded.why;
  return loaded.complete ? &loaded.functions : nullptr;
}

}  // namespace wqmd::platform::posix
