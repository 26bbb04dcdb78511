// Where the system back end has no synthesizer (a build without FluidSynth,
// Windows, the web), an offline synthesizer cannot be opened.
#ifndef WQMD_HAVE_FLUIDSYNTH

#include "platform/offline_synth.h"

namespace wqmd::platform {

std::unique_ptr<OfflineSynth> OpenOfflineSynth(const OfflineSynthSetup&, std::string* error) {
  *error = "this wqmd was built without the synthesizer (FluidSynth)";
  return nullptr;
}

}  // namespace wqmd::platform

#endif
