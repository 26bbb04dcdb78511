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
};

// Plays a whole Kru stream on the simulated platform from start to end.
// Leaves the simulation active with no engine built on it.  WQMD_OK, or the
// library's status with problem saying which step failed.
uint32_t PlayOnVirtualClock(const std::vector<uint8_t>& kru, VirtualPlay* play, std::string* problem);

struct RenderResult {
  uint64_t frames = 0;
  uint32_t sampleRate = 0;
};

// Synthesizes the play with FluidSynth's default settings (those its own
// command line renders with) into a 16-bit stereo WAV file.
bool RenderToWav(const VirtualPlay& play, const std::string& soundFont, const std::string& output,
                 RenderResult* result, std::string* error);

}  // namespace wqmd::cli
