// Offline rendering: the engine plays a stream on the simulation's virtual
// clock, and the MIDI messages it sent, with their virtual times, are then
// synthesized into a WAV file.  The result depends on nothing but the
// stream and the SoundFont, and takes no longer than the synthesis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wqmd::cli {

struct TimedMessage {
  uint32_t ms;       // from the start of the play
  uint32_t message;  // a short message; kResetMark for a reset of the output
};
inline constexpr uint32_t kResetMark = 0xFFFFFFFFu;

struct VirtualPlay {
  std::vector<TimedMessage> messages;
  uint32_t endMs = 0;  // when the engine closed the output
  bool stopped = false;  // a stop signal ended it early
};

class Progress;

// Plays a whole Kru stream on the simulated platform from start to end.
// Leaves the simulation active with no engine built on it.  WQMD_OK, or the
// library's status with problem saying which step failed; a stop signal ends
// the play early with WQMD_OK and play->stopped set.
uint32_t PlayOnVirtualClock(const std::vector<uint8_t>& kru, VirtualPlay* play, std::string* problem,
                            Progress* progress);

// The time before the stream's first event, which the engine's play does
// not wait for (it starts with the first event) but a recording keeps.
uint32_t LeadInMs(const std::vector<uint8_t>& kru);

// After the last message the synthesizer rings on until it is silent, for
// at most this long.
inline constexpr uint32_t kRingOutCapMs = 5000;

struct RenderOptions {
  std::string soundFont;
  uint32_t sampleRate = 0;  // 0: the synthesizer's default
  double gain = -1;         // below 0: the synthesizer's default
  uint32_t leadInMs = 0;    // silence written before the play's first message
};

struct RenderResult {
  uint64_t frames = 0;
  uint32_t sampleRate = 0;
  uint32_t ringOutMs = 0;  // written after the play's end
  bool stopped = false;    // a stop signal ended it; nothing was written
};

// The sample rate a render with these options writes at.
uint32_t RenderSampleRate(const RenderOptions& options);

// Synthesizes the play with FluidSynth's settings (its defaults, those its
// own command line renders with, unless the options say otherwise) into a
// 16-bit stereo WAV file: the lead-in, the play, and the ring-out.
class WavWriter;
bool RenderToWav(const VirtualPlay& play, const RenderOptions& options, WavWriter* wav, RenderResult* result,
                 std::string* error, Progress* progress);

}  // namespace wqmd::cli
