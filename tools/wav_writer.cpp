#include "wav_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wqmd::cli {
namespace {

constexpr uint32_t kHeaderSize = 44;

void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value & 0xFFFF);
  Put16(at + 2, value >> 16);
}

}  // namespace

WavWriter::~WavWriter() { Abandon(); }

void WavWriter::Abandon() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  unlink(temporary_.c_str());
}

bool WavWriter::Open(const std::string& path, uint32_t sampleRate, uint16_t channels, std::string* error) {
  Abandon();
  path_ = path;
  temporary_ = path + ".XXXXXX";
  int fd = mkstemp(temporary_.data());
  if (fd < 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    if (fd >= 0) {
      close(fd);
      unlink(temporary_.c_str());
    }
    return false;
  }
  fchmod(fd, 0644);
  sampleRate_ = sampleRate;
  channels_ = channels;
  frames_ = 0;
  uint8_t header[kHeaderSize] = {};
  if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    Abandon();
    return false;
  }
  return true;
}

bool WavWriter::Write(const int16_t* samples, size_t frames, std::string* error) {
  if (file_ == nullptr) return false;
  const size_t count = frames * channels_;
  // WAV samples are little-endian, as is every machine this builds for.
  if (std::fwrite(samples, sizeof(int16_t), count, file_) != count) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    Abandon();
    return false;
  }
  frames_ += frames;
  return true;
}

bool WavWriter::Finish(std::string* error) {
  if (file_ == nullptr) return false;
  const uint64_t dataBytes = frames_ * channels_ * 2;
  if (dataBytes > 0xFFFFFFFFull - kHeaderSize) {
    *error = "cannot write " + path_ + ": longer than a WAV file can hold";
    Abandon();
    return false;
  }
  uint8_t header[kHeaderSize];
  std::memcpy(header, "RIFF", 4);
  Put32(header + 4, static_cast<uint32_t>(kHeaderSize - 8 + dataBytes));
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
  if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, file_) != sizeof header ||
      std::fflush(file_) != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    Abandon();
    return false;
  }
  if (std::fclose(file_) != 0) {
    file_ = nullptr;
    unlink(temporary_.c_str());
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  file_ = nullptr;
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    unlink(temporary_.c_str());
    return false;
  }
  return true;
}

}  // namespace wqmd::cli
