// Offline rendering: a Kru stream synthesized by the library's offline
// render into an audio file.  The result depends on nothing but the stream,
// the SoundFont and the options, and takes no longer than the synthesis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"
#include "render_output.h"

namespace wqmd::cli {

// After the last message the synthesizer rings on until it is silent, for
// at most this long.
inline constexpr uint32_t kRingOutCapMs = 5000;
// The rate the synthesizer renders at unless told otherwise.
inline constexpr uint32_t kDefaultSampleRate = 44100;

struct RenderOptions {
  std::string soundFont;    // "" for the library's choice
  uint32_t sampleRate = 0;  // 0: the synthesizer's default
  double gain = -1;         // below 0: the synthesizer's default
  bool verbose = false;     // the synthesizer's own messages shown
  bool force = false;       // -f: a file the user could not write is replaced too
  AudioFormat format;
};

struct RenderResult {
  uint64_t frames = 0;
  uint32_t sampleRate = 0;
  uint32_t leadInMs = 0;    // before the first note
  uint32_t ringOutMs = 0;   // after the music's end
  uint32_t messages = 0;
  uint64_t clipped = 0;     // samples beyond full scale
  double peak = 0;          // the loudest sample, 1.0 at full scale
  std::string soundFont;    // the file loaded, every link resolved
  bool stopped = false;     // a stop signal ended it
  uint32_t status = 0;      // the library's refusal of the stream or the synthesis, if that failed
  bool inPlace = false;     // the output was written in place (what was written stays)
  std::string shown;        // the output's name in messages
};

class Progress;

// Renders the stream into output, a file of the options' format.  durationMs
// (the stream's playing time) is the progress's total.  false with error
// saying why, or with result->stopped after a stop signal (the output
// abandoned).
bool RenderToFile(const std::vector<uint8_t>& kru, const RenderOptions& options, const std::string& output,
                  const std::vector<FileId>& inputs, uint32_t durationMs, RenderResult* result, std::string* error,
                  Progress* progress);

}  // namespace wqmd::cli
