// The FluidSynth synthesizer as the embedded output and the offline renderer
// both use it: made with its settings and a SoundFont that is checked before
// FluidSynth reads it, played by short messages, reset, and FluidSynth's own
// messages kept from the terminal while it works.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/posix/fluidsynth_library.h"

namespace wqmd::platform::posix {

// While it lives, FluidSynth's messages go to sink (errors, joined by "; ")
// or nowhere, instead of to standard error, and so do those of the GLib its
// loaders log through; sink may be null.  With verbose they are printed as
// they would be.  The handlers before it come back when it ends.
class SynthLogCapture {
 public:
  SynthLogCapture(const FluidSynthLibrary& fluid, std::string* sink, bool verbose = false);
  ~SynthLogCapture();
  SynthLogCapture(const SynthLogCapture&) = delete;
  SynthLogCapture& operator=(const SynthLogCapture&) = delete;

 private:
  const FluidSynthLibrary& fluid_;
  bool verbose_;
  std::string* saved_sink_;
  fluid_log_function_t saved_[LAST_LOG_LEVEL] = {};
  void* saved_glib_ = nullptr;  // GLib's default log handler before
};

struct SynthSetup {
  std::string soundFont;
  uint32_t sampleRate = 0;  // 0: FluidSynth's default
  double gain = -1;         // below 0: FluidSynth's default
  bool threadsafe = true;   // false where one thread alone calls it (a render)
};

// A synthesizer with its settings, made and deleted as one.
struct SynthParts {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
};

// What a caller sets on the settings before the synthesizer is made (an
// audio driver, say); false with why refuses them.
using SynthSettingsHook = std::function<bool(fluid_settings_t* settings, std::string* why)>;

// Makes the settings and the synthesizer and loads the SoundFont.  On failure
// nothing is left made and error says why, with FluidSynth's own reasons.
bool SynthCreate(const FluidSynthLibrary& fluid, const SynthSetup& setup, SynthParts* parts, std::string* error,
                 const SynthSettingsHook& configure = {});
void SynthDelete(const FluidSynthLibrary& fluid, SynthParts* parts);

// Whether path holds a SoundFont FluidSynth loads (SF2, SF3 or DLS, by its
// RIFF header): anything else is refused before FluidSynth's loaders see it,
// which complain on the terminal about what they cannot parse.
bool IsSoundFontFile(const std::string& path, std::string* why);

// One short message: status byte in bits 0-7, data bytes above it.  System
// messages play nothing.
void SynthShortMsg(const FluidSynthLibrary& fluid, fluid_synth_t* synth, uint32_t message);

// What a reset of the output does: sustain off and every note released on
// every channel; the releases sound on.
void SynthReset(const FluidSynthLibrary& fluid, fluid_synth_t* synth);

}  // namespace wqmd::platform::posix
