// A 16-bit PCM WAV file written as the samples come.  Where the output is a
// regular file its sizes are filled in when it is finished, and it appears
// under its name only once complete; a device, a FIFO or a pipe gets the
// sizes of a stream of unknown length (0xFFFFFFFF), as streamed WAV is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

namespace wqmd::cli {

class WavWriter {
 public:
  // The most frames a WAV file of that many channels holds.
  static uint64_t MaxFrames(uint16_t channels);

  bool Open(const std::string& path, const std::vector<FileId>& inputs, uint32_t sampleRate, uint16_t channels,
            std::string* error);
  // frames of interleaved samples, channels per frame.
  bool Write(const int16_t* samples, size_t frames, std::string* error);
  bool Finish(std::string* error);
  // Gives the file up; a half-written regular file never appears.
  void Abandon() { out_.Abandon(); }
  uint64_t frames() const { return frames_; }
  const std::string& shown() const { return out_.shown(); }
  bool InPlace() const { return out_.InPlace(); }

 private:
  void Header(uint8_t* header, uint64_t dataBytes) const;

  OutputFile out_;
  uint32_t sampleRate_ = 0;
  uint16_t channels_ = 0;
  uint64_t frames_ = 0;
};

}  // namespace wqmd::cli
