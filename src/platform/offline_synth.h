// The embedded synthesizer without an audio device: it makes audio only when
// asked for frames, as fast as it can, so that a render places each message
// at the frame it belongs to.  Built where the system back end has the
// synthesizer (FluidSynth on POSIX); elsewhere opening one fails and says so.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace wqmd::platform {

struct OfflineSynthSetup {
  std::string soundFont;    // "" for the one the embedded synthesizer plays with
  uint32_t sampleRate = 0;  // 0: the synthesizer's default
  double gain = -1;         // below 0: the synthesizer's default
  bool verbose = false;     // let the synthesizer print its own messages
};

class OfflineSynth {
 public:
  virtual ~OfflineSynth() = default;

  virtual uint32_t SampleRate() const = 0;
  // A message takes effect at the start of the synthesizer's next block of
  // this many frames.
  virtual uint32_t BlockFrames() const = 0;
  // The SoundFont file loaded, with every link resolved.
  virtual const std::string& SoundFont() const = 0;

  virtual void ShortMsg(uint32_t message) = 0;
  // As the output's reset: sustain off, every note released.
  virtual void Reset() = 0;
  // Interleaved stereo frames, left first, full scale at 1.0.
  virtual void RenderFloat(float* frames, uint32_t count) = 0;
  // Whether a voice still sounds (a release, a tail).
  virtual bool Sounding() const = 0;
};

// A synthesizer ready to render, or null with error saying why (no SoundFont,
// one that does not load, a rate it does not take, none in this build).
std::unique_ptr<OfflineSynth> OpenOfflineSynth(const OfflineSynthSetup& setup, std::string* error);

}  // namespace wqmd::platform
