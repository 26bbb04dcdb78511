#include "system_messages.h"

#include "wqmd_ext.h"

#ifdef WQMD_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

namespace wqmd::cli {
namespace {

#ifdef WQMD_HAVE_FLUIDSYNTH
void QuietFluid(int, const char*, void*) {}
#endif

}  // namespace

void QuietSystemMessages(bool verbose) {
  if (verbose) return;
  // The libraries the library loads for its outputs.  A back end without
  // them (the simulation, Windows) has no such option, and nothing to quiet.
  WqMDSetOutputOption("messages", "quiet");
#ifdef WQMD_HAVE_FLUIDSYNTH
  // The render's own synthesizer.
  for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, QuietFluid, nullptr);
#endif
}

}  // namespace wqmd::cli
