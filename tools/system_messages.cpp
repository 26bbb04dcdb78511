#include "system_messages.h"

#ifdef WQMD_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#ifdef WQMD_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

namespace wqmd::cli {
namespace {

#ifdef WQMD_HAVE_ALSA
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif
#ifdef WQMD_HAVE_FLUIDSYNTH
void QuietFluid(int, const char*, void*) {}
#endif

}  // namespace

void QuietSystemMessages(bool verbose) {
  if (verbose) return;
#ifdef WQMD_HAVE_ALSA
  snd_lib_error_set_handler(QuietAlsa);
#endif
#ifdef WQMD_HAVE_FLUIDSYNTH
  for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, QuietFluid, nullptr);
#endif
}

}  // namespace wqmd::cli
