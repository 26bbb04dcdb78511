// The audio file a render writes, through libsndfile (loaded when the first
// file starts): WAV, FLAC or Ogg Vorbis, with 16-bit, 24-bit or float
// samples, written as the frames come.
// A regular file gets its sizes filled in when it is finished, and appears
// under its name only once complete (OutputFile); a device, a FIFO or a pipe
// gets the sizes of a stream of unknown length (0xFFFFFFFF in a WAV header,
// no sample count in FLAC's), as streamed audio has.  A host built without
// libsndfile writes none and says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

namespace wqmd::cli {

enum class AudioType { kWav, kFlac, kOgg };
enum class SampleBits { k16, k24, kFloat };

struct AudioFormat {
  AudioType type = AudioType::kWav;
  SampleBits bits = SampleBits::k16;
};

// "wav", "flac", "ogg" (as -T takes them).
bool ParseAudioType(const std::string& word, AudioType* type);
// "16", "24", "float" (as --bits takes them).
bool ParseSampleBits(const std::string& word, SampleBits* bits);
// The type an output's name asks for by its extension: .flac FLAC, .ogg and
// .oga Ogg Vorbis, anything else (and "-") WAV.
AudioType TypeOfName(const std::string& path);
const char* ExtensionOf(AudioType type);
// "16-bit WAV", "float WAV", "24-bit FLAC", "Ogg Vorbis".
std::string FormatText(const AudioFormat& format);
// Why a type does not take those samples, or "".
std::string FormatProblem(const AudioFormat& format, bool bitsGiven);
// The most frames of that many channels a file of the format holds (WAV's
// sizes are 32 bits); UINT64_MAX where there is no such limit.
uint64_t MaxFrames(const AudioFormat& format, uint16_t channels);

class AudioFile {
 public:
  AudioFile() = default;
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  // Opens path ("-" for standard output), refusing it when it is one of
  // the inputs; nothing is written until Start.
  bool Open(const std::string& path, const std::vector<FileId>& inputs, std::string* error, ReadOnlyFile readOnly);
  // Begins the file: its header, for frames of that rate and channels.
  bool Start(const AudioFormat& format, uint32_t sampleRate, uint16_t channels, std::string* error);
  // frames of interleaved float samples, full scale at 1.0; integer samples
  // are clipped at full scale.
  bool Write(const float* samples, size_t frames, std::string* error);
  bool Finish(std::string* error);
  // Gives the file up; a half-written regular file never appears.
  void Abandon();
  const std::string& shown() const { return out_.shown(); }
  bool InPlace() const { return out_.InPlace(); }

  // libsndfile's virtual I/O, on the output file.
  uint64_t Length() const { return length_; }
  int64_t Seek(int64_t offset, int whence);
  int64_t Put(const void* data, int64_t count);
  uint64_t Tell() const { return position_; }

 private:
  bool Failed(std::string* error, const std::string& what);

  OutputFile out_;
  void* file_ = nullptr;  // libsndfile's SNDFILE
  AudioFormat format_;
  uint64_t position_ = 0;
  uint64_t length_ = 0;
  std::string ioError_;  // the output's own failure, kept for the message
};

}  // namespace wqmd::cli
