// The offline synthesizer of the POSIX back end: the embedded synthesizer's
// FluidSynth instance with no audio driver, rendering on the caller's thread;
// FluidSynth is loaded when the first render opens.
#include <stdlib.h>

#include <new>

#include "platform/offline_synth.h"
#include "platform/posix/synth_core.h"
#include "platform/posix/synth_output.h"

namespace wqmd::platform {
namespace {

class FluidOfflineSynth final : public OfflineSynth {
 public:
  FluidOfflineSynth(const posix::FluidSynthLibrary& fluid, posix::SynthParts parts, uint32_t sampleRate,
                    std::string soundFont, bool verbose)
      : fluid_(fluid), parts_(parts), sampleRate_(sampleRate), soundFont_(std::move(soundFont)), verbose_(verbose) {}
  ~FluidOfflineSynth() override { posix::SynthDelete(fluid_, &parts_); }

  uint32_t SampleRate() const override { return sampleRate_; }
  uint32_t BlockFrames() const override {
    return static_cast<uint32_t>(fluid_.fluid_synth_get_internal_bufsize(parts_.synth));
  }
  const std::string& SoundFont() const override { return soundFont_; }

  void ShortMsg(uint32_t message) override {
    posix::SynthLogCapture quiet(fluid_, nullptr, verbose_);
    posix::SynthShortMsg(fluid_, parts_.synth, message);
  }
  void Reset() override { posix::SynthReset(fluid_, parts_.synth); }
  void RenderFloat(float* frames, uint32_t count) override {
    fluid_.fluid_synth_write_float(parts_.synth, static_cast<int>(count), frames, 0, 2, frames, 1, 2);
  }
  bool Sounding() const override { return fluid_.fluid_synth_get_active_voice_count(parts_.synth) > 0; }

 private:
  const posix::FluidSynthLibrary& fluid_;
  posix::SynthParts parts_;
  uint32_t sampleRate_;
  std::string soundFont_;
  bool verbose_;
};

// The file a path names once every link is followed (a SoundFont under
// /usr/share/sounds/sf2 is often a link that another package may switch).
std::string Resolved(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved = real;
  free(real);
  return resolved;
}

}  // namespace

std::unique_ptr<OfflineSynth> OpenOfflineSynth(const OfflineSynthSetup& setup, std::string* error) {
  std::string missing;
  const posix::FluidSynthLibrary* fluid = posix::LoadFluidSynth(&missing);
  if (fluid == nullptr) {
    *error = "the render needs FluidSynth: " + missing;
    return nullptr;
  }
  posix::SynthSetup synthSetup;
  synthSetup.soundFont = setup.soundFont;
  if (synthSetup.soundFont.empty()) {
    synthSetup.soundFont = posix::FindSoundFont(error);
    if (synthSetup.soundFont.empty()) return nullptr;
  }
  synthSetup.soundFont = Resolved(synthSetup.soundFont);
  synthSetup.sampleRate = setup.sampleRate;
  synthSetup.gain = setup.gain;
  // One thread renders and nothing else calls the synthesizer: its locking
  // would cost time and change no sample.
  synthSetup.threadsafe = false;
  posix::SynthParts parts;
  if (!posix::SynthCreate(*fluid, synthSetup, &parts, error)) return nullptr;
  double rate = 0;
  fluid->fluid_settings_getnum(parts.settings, "synth.sample-rate", &rate);
  std::unique_ptr<OfflineSynth> synth(new (std::nothrow) FluidOfflineSynth(
      *fluid, parts, static_cast<uint32_t>(rate), std::move(synthSetup.soundFont), setup.verbose));
  if (synth == nullptr) {
    posix::SynthDelete(*fluid, &parts);
    *error = "out of memory";
  }
  return synth;
}

}  // namespace wqmd::platform
