#include "system_messages.h"

#include "wqmd_ext.h"

namespace wqmd::cli {

void QuietSystemMessages(bool verbose) {
  if (verbose) return;
  // The libraries the library loads for its outputs.  A back end without
  // them (the simulation, Windows) has no such option, and nothing to quiet.
  // The render keeps its synthesizer quiet itself (WQMD_RENDER_VERBOSE).
  WqMDSetOutputOption("messages", "quiet");
}

}  // namespace wqmd::cli
