/*
 * Frames a stream of 16-bit samples as PCM WAV on top of an OutputFile. Open must come first,
 * since it sets the rate, channel count and frame counter that Write and Finish rely on. Write
 * advances the counter, from which Finish works out the sizes for a second header over the first.
 * A failed write gives the output up.
 */
#include "wav_writer.h"

#include <cstring>

namespace wqmd::cli {
namespace {

constexpr uint32_t kHeaderSize = 44;
constexpr uint64_t kUnknownLength = 0xFFFFFFFFu;
// The RIFF size field counts the data plus 36 header bytes, so data stops at 4294967259 bytes.
// That also keeps real sizes distinct from kUnknownLength.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - (kHeaderSize - 8);

void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value & 0xFFFF);
  Put16(at + 2, value >> 16);
}

}  // namespace

// Rounds down to whole frames: stereo gives 4294967259 / 4 = 1073741814. channels must not be 0,
// as it divides.
uint64_t WavWriter::MaxFrames(uint16_t channels) { return kMaxDataBytes / (uint64_t{channels} * 2); }

void WavWriter::Header(uint8_t* header, uint64_t dataBytes) const {
  const bool unknown = dataBytes == kUnknownLength;
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, unknown ? 0xFFFFFFFFu : static_cast<uint32_t>(kHeaderSize - 8 + dataBytes));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 16);
  Put16(header + 20, 1);  // PCM
  Put16(header + 22, channels_);
  Put32(header + 24, sampleRate_);
  Put32(header + 28, sampleRate_ * channels_ * 2);
  Put16(header + 32, static_cast<uint32_t>(channels_ * 2));
  Put16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  Put32(header + 40, static_cast<uint32_t>(dataBytes));
}

bool WavWriter::Open(const std::string& path, const std::vector<FileId>& inputs, uint32_t sampleRate,
                     uint16_t channels, std::string* error) {
  if (!out_.Open(path, inputs, error)) return false;
  sampleRate_ = sampleRate;
  channels_ = channels;
  frames_ = 0;
  uint8_t header[kHeaderSize];
  // The 0 holds the place until Finish; an output that cannot seek keeps this header for good.
  Header(header, out_.Seekable() ? 0 : kUnknownLength);
  if (!out_.Write(header, sizeof header, error)) {
    out_.Abandon();
    return false;
  }
  return true;
}

bool WavWriter::Write(const int16_t* samples, size_t frames, std::string* error) {
  // Checked before writing, so the sizes Finish computes fit their 32-bit fields.
  if (frames_ + frames > MaxFrames(channels_)) {
    *error = "cannot write " + out_.shown() + ": longer than a WAV file can hold";
    out_.Abandon();
    return false;
  }
  // WAV samples are little-endian, as is every machine this builds for.
  if (!out_.Write(samples, frames * channels_ * sizeof(int16_t), error)) {
    out_.Abandon();
    return false;
  }
  frames_ += frames;
  return true;
}

bool WavWriter::Finish(std::string* error) {
  if (out_.Seekable()) {
    uint8_t header[kHeaderSize];
    Header(header, frames_ * channels_ * 2);
    if (!out_.WriteAt(0, header, sizeof header, error)) {
      out_.Abandon();
      return false;
    }
  }
  return out_.Commit(error);
}

}  // namespace wqmd::cli
