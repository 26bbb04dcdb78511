// A 16-bit PCM WAV file written as the samples come, its sizes filled in
// when it is finished.  The file appears under its name only once complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace wqmd::cli {

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  bool Open(const std::string& path, uint32_t sampleRate, uint16_t channels, std::string* error);
  // frames of interleaved samples, channels per frame.
  bool Write(const int16_t* samples, size_t frames, std::string* error);
  bool Finish(std::string* error);
  uint64_t frames() const { return frames_; }

 private:
  void Abandon();

  std::string path_;
  std::string temporary_;
  FILE* file_ = nullptr;
  uint32_t sampleRate_ = 0;
  uint16_t channels_ = 0;
  uint64_t frames_ = 0;
};

}  // namespace wqmd::cli
