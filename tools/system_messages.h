// What FluidSynth and ALSA print on their own ("ALSA lib ..." lines when
// there is no audio device, the synthesizer's warnings) is kept off the
// terminal unless a command is run with --verbose: the command says in its
// own words what went wrong.
#pragma once

namespace wqmd::cli {

// Call once, before the library opens an output.
void QuietSystemMessages(bool verbose);

}  // namespace wqmd::cli
