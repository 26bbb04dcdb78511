/*
 * Turns float samples into a WAV, FLAC or Ogg Vorbis file and interprets the words and names that
 * choose the format. libsndfile does the encoding and calls back into AudioFile, whose Seek and
 * Put track a position and a length and pass the bytes to the OutputFile. The order is Open,
 * Start, Write as often as needed, then Finish; a failure on the way abandons the output. An error
 * inside a callback is kept in ioError_ until the outer call reports it. Built without libsndfile,
 * the file can be opened but Start refuses.
 */
#include "render_output.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <type_traits>

#ifdef WQMD_HAVE_SNDFILE
#include <dlfcn.h>
#include <sndfile.h>
#endif

namespace wqmd::cli {
namespace {

// Just the text is lowered, so tail must be given in lower case: "A.FLAC" ends with ".flac".
bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != tail[i]) return false;
  }
  return true;
}

uint32_t BytesPerSample(SampleBits bits) { return bits == SampleBits::k16 ? 2 : bits == SampleBits::k24 ? 3 : 4; }

}  // namespace

// The match is exact, case included, and an unknown word leaves *type unchanged.
bool ParseAudioType(const std::string& word, AudioType* type) {
  if (word == "wav") *type = AudioType::kWav;
  else if (word == "flac") *type = AudioType::kFlac;
  else if (word == "ogg") *type = AudioType::kOgg;
  else return false;
  return true;
}

bool ParseSampleBits(const std::string& word, SampleBits* bits) {
  if (word == "16") *bits = SampleBits::k16;
  else if (word == "24") *bits = SampleBits::k24;
  else if (word == "float") *bits = SampleBits::kFloat;
  else return false;
  return true;
}

// A name with any other ending, or none, means WAV.
AudioType TypeOfName(const std::string& path) {
  if (EndsWith(path, ".flac")) return AudioType::kFlac;
  if (EndsWith(path, ".ogg") || EndsWith(path, ".oga")) return AudioType::kOgg;
  return AudioType::kWav;
}

const char* ExtensionOf(AudioType type) {
  switch (type) {
    case AudioType::kWav: return ".wav";
    case AudioType::kFlac: return ".flac";
    case AudioType::kOgg: return ".ogg";
  }
  return ".wav";
}

std::string FormatText(const AudioFormat& format) {
  if (format.type == AudioType::kOgg) return "Ogg Vorbis";
  const std::string bits = format.bits == SampleBits::k16 ? "16-bit" : format.bits == SampleBits::k24 ? "24-bit" : "float";
  return bits + (format.type == AudioType::kWav ? " WAV" : " FLAC");
}

// An empty string means the format can be written. bitsGiven is passed separately because
// format.bits holds a value even when the user named none.
std::string FormatProblem(const AudioFormat& format, bool bitsGiven) {
  if (format.type == AudioType::kFlac && format.bits == SampleBits::kFloat) {
    return "FLAC holds integer samples: --bits 16 or 24";
  }
  if (format.type == AudioType::kOgg && bitsGiven) return "Ogg Vorbis has no sample size: leave out --bits";
  return "";
}

// Just WAV is limited, by its 32-bit sizes. Stereo 16-bit takes 4 bytes a frame, so 4294967195 / 4
// gives 1073741798 frames. channels must not be 0.
uint64_t MaxFrames(const AudioFormat& format, uint16_t channels) {
  if (format.type != AudioType::kWav) return UINT64_MAX;
  // The RIFF size counts everything after its own 8 bytes; the header before
  // the samples is below 100 bytes.
  constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 100;
  return kMaxDataBytes / (uint64_t{channels} * BytesPerSample(format.bits));
}

AudioFile::~AudioFile() { Abandon(); }

#ifdef WQMD_HAVE_SNDFILE

namespace {

// libsndfile is loaded when a render first writes, not linked: a command
// that writes no audio never maps it (nor the codecs it pulls in).
struct Sndfile {
  // The types come from the header's own declarations, so calls through these pointers are checked
  // like direct ones.
  decltype(&::sf_open_virtual) open_virtual;
  decltype(&::sf_command) command;
  decltype(&::sf_writef_float) writef_float;
  decltype(&::sf_close) close;
  decltype(&::sf_strerror) strerror;
  decltype(&::sf_error_number) error_number;
};

// The first call decides and the static keeps its answer, failure included, so later calls are
// cheap and never retry. The library is not unloaded, which keeps the pointers valid.
const Sndfile* LoadSndfile() {
  static const Sndfile* loaded = []() -> const Sndfile* {
    void* library = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Sndfile functions;
    auto bind = [library](auto* function, const char* name) {
      *function = reinterpret_cast<std::remove_pointer_t<decltype(function)>>(dlsym(library, name));
      return *function != nullptr;
    };
    if (!bind(&functions.open_virtual, "sf_open_virtual") || !bind(&functions.command, "sf_command") ||
        !bind(&functions.writef_float, "sf_writef_float") || !bind(&functions.close, "sf_close") ||
        !bind(&functions.strerror, "sf_strerror") || !bind(&functions.error_number, "sf_error_number")) {
      return nullptr;
    }
    return &functions;
  }();
  return loaded;
}

// user is the AudioFile that Start passed to sf_open_virtual.
AudioFile* Of(void* user) { return static_cast<AudioFile*>(user); }

sf_count_t IoLength(void* user) { return static_cast<sf_count_t>(Of(user)->Length()); }
sf_count_t IoSeek(sf_count_t offset, int whence, void* user) { return Of(user)->Seek(offset, whence); }
sf_count_t IoRead(void*, sf_count_t, void*) { return 0; }  // written only
sf_count_t IoWrite(const void* data, sf_count_t count, void* user) { return Of(user)->Put(data, count); }
sf_count_t IoTell(void* user) { return static_cast<sf_count_t>(Of(user)->Tell()); }

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO kVirtualIo = {IoLength, IoSeek, IoRead, IoWrite, IoTell};

// Vorbis has its own subtype, so the sample size is ignored for it.
int SndfileFormat(const AudioFormat& format) {
  const int subtype = format.bits == SampleBits::k16   ? SF_FORMAT_PCM_16
                      : format.bits == SampleBits::k24 ? SF_FORMAT_PCM_24
                                                       : SF_FORMAT_FLOAT;
  switch (format.type) {
    case AudioType::kWav: return SF_FORMAT_WAV | subtype;
    case AudioType::kFlac: return SF_FORMAT_FLAC | subtype;
    case AudioType::kOgg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  }
  return 0;
}

// A WAV header written to an output that cannot be rewound carries the
// sizes of a stream of unknown length, as streamed WAV does.
void MarkUnknownLength(uint8_t* header, size_t size) {
  // The first 12 bytes are "RIFF", a size and the form type; anything else is left as it is.
  if (size < 12 || std::memcmp(header, "RIFF", 4) != 0) return;
  std::memset(header + 4, 0xFF, 4);
  // Walks the chunks, each an 8-byte head and a body. With a 16-byte "fmt " body at 12, the next
  // head is at 12 + 8 + 16 = 36, and if that is "data" its size at 40 is filled with 0xFF.
  for (size_t at = 12; at + 8 <= size;) {
    uint32_t chunk = 0;
    std::memcpy(&chunk, header + at + 4, 4);  // little-endian, as every machine this builds for
    if (std::memcmp(header + at, "data", 4) == 0) {
      std::memset(header + at + 4, 0xFF, 4);
      return;
    }
    // RIFF pads a body of odd length with one byte that its size does not count.
    at += 8 + chunk + (chunk & 1);
  }
}

}  // namespace

// An error from the callbacks is preferred, as it names the real cause. The message is built
// before Abandon, which may overwrite ioError_.
bool AudioFile::Failed(std::string* error, const std::string& what) {
  *error = "cannot write " + out_.shown() + ": " + (ioError_.empty() ? what : ioError_);
  Abandon();
  return false;
}

bool AudioFile::Open(const std::string& path, const std::vector<FileId>& inputs, std::string* error,
                     ReadOnlyFile readOnly) {
  Abandon();
  return out_.Open(path, inputs, error, readOnly);
}

// The counters and ioError_ are reset before sf_open_virtual, which may already call back; an
// earlier Abandon can have left ioError_ set, and Put would then discard everything.
bool AudioFile::Start(const AudioFormat& format, uint32_t sampleRate, uint16_t channels, std::string* error) {
  format_ = format;
  position_ = 0;
  length_ = 0;
  ioError_.clear();
  const Sndfile* sndfile = LoadSndfile();
  if (sndfile == nullptr) return Failed(error, "libsndfile.so.1, which writes the audio files, cannot be loaded");
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = channels;
  info.format = SndfileFormat(format);
  // libsndfile keeps this pointer for its callbacks, so the object must not move while file_ is
  // set.
  file_ = sndfile->open_virtual(&kVirtualIo, SFM_WRITE, &info, this);
  if (file_ == nullptr) return Failed(error, sndfile->strerror(nullptr));
  // Samples beyond full scale are held at it, not wrapped round; a float
  // WAV carries no peak chunk, which only a rewound file could fill in.
  sndfile->command(static_cast<SNDFILE*>(file_), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sndfile->command(static_cast<SNDFILE*>(file_), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  return true;
}

bool AudioFile::Write(const float* samples, size_t frames, std::string* error) {
  if (file_ == nullptr) return Failed(error, "it is not open");
  const Sndfile& sndfile = *LoadSndfile();  // loaded: the file is open
  // A short count is a failure; if Put caused it, Failed reports the text in ioError_ instead.
  if (sndfile.writef_float(static_cast<SNDFILE*>(file_), samples, static_cast<sf_count_t>(frames)) !=
      static_cast<sf_count_t>(frames)) {
    return Failed(error, sndfile.strerror(static_cast<SNDFILE*>(file_)));
  }
  return true;
}

bool AudioFile::Finish(std::string* error) {
  if (file_ == nullptr) return Failed(error, "it is not open");
  auto* file = static_cast<SNDFILE*>(file_);
  // Cleared before the close, so that the Abandon in Failed does not close it again.
  file_ = nullptr;
  const Sndfile& sndfile = *LoadSndfile();
  const int closed = sndfile.close(file);
  // Closing still writes through Put, so ioError_ is checked even when the close reports success.
  // The output is committed only after both.
  if (closed != 0 || !ioError_.empty()) return Failed(error, sndfile.error_number(closed));
  return out_.Commit(error);
}

void AudioFile::Abandon() {
  if (file_ != nullptr) {
    // What libsndfile still writes as it closes goes nowhere.
    ioError_ = "abandoned";
    LoadSndfile()->close(static_cast<SNDFILE*>(file_));
    file_ = nullptr;
  }
  // Comes after the close, whose callbacks still use this object.
  out_.Abandon();
}

// Moves just the logical position; the output itself is repositioned in Put. With a length of
// 1000, SEEK_END and -4 give 996. A result below 0 is refused and the position stays.
int64_t AudioFile::Seek(int64_t offset, int whence) {
  const int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(position_)
                       : whence == SEEK_END ? static_cast<int64_t>(length_)
                                            : 0;
  const int64_t to = base + offset;
  if (to < 0) return -1;
  position_ = static_cast<uint64_t>(to);
  return to;
}

int64_t AudioFile::Put(const void* data, int64_t count) {
  // After an error the bytes are dropped but reported as written, so that libsndfile can run to
  // its close; the error surfaces in Failed.
  if (!ioError_.empty() || count <= 0) return ioError_.empty() ? 0 : count;
  auto bytes = static_cast<const uint8_t*>(data);
  auto size = static_cast<size_t>(count);
  std::string error;
  // Away from the end, typically a header being filled in, the bytes go to their offset. WriteAt
  // puts the descriptor back, so later appends continue where they stood.
  if (position_ != length_ && out_.Seekable()) {
    if (!out_.WriteAt(position_, bytes, size, &error)) {
      ioError_ = error;
      return 0;
    }
  } else {
    if (position_ < length_) {
      // A header rewritten at the end cannot reach an output that is not
      // rewound: the first one, of unknown length, stays.
      const uint64_t skipped = std::min<uint64_t>(length_ - position_, size);
      position_ += skipped;
      bytes += skipped;
      size -= static_cast<size_t>(skipped);
    }
    std::vector<uint8_t> header;
    // The first block is copied because data is const. header is declared outside this branch
    // since bytes points into it until the write.
    if (length_ == 0 && size != 0 && !out_.Seekable() && format_.type == AudioType::kWav) {
      header.assign(bytes, bytes + size);
      MarkUnknownLength(header.data(), header.size());
      bytes = header.data();
    }
    if (size != 0 && !out_.Write(bytes, size, &error)) {
      ioError_ = error;
      return 0;
    }
    position_ = length_;  // written at the end, where the output stands
  }
  position_ += size;
  // A rewrite inside the file ends before length_, which must not shrink.
  length_ = std::max(length_, position_);
  return count;
}

#else

bool AudioFile::Failed(std::string* error, const std::string& what) {
  *error = what;
  Abandon();
  return false;
}

// Opening works as usual here, so an output that may not be written is refused with the same
// message as in a full build.
bool AudioFile::Open(const std::string& path, const std::vector<FileId>& inputs, std::string* error,
                     ReadOnlyFile readOnly) {
  return out_.Open(path, inputs, error, readOnly);
}
// Failed abandons the output, so a regular target keeps its old contents.
bool AudioFile::Start(const AudioFormat&, uint32_t, uint16_t, std::string* error) {
  return Failed(error, "this wqmd was built without libsndfile, which writes the audio files");
}
bool AudioFile::Write(const float*, size_t, std::string* error) { return Failed(error, "it is not open"); }
bool AudioFile::Finish(std::string* error) { return Failed(error, "it is not open"); }
void AudioFile::Abandon() { out_.Abandon(); }
int64_t AudioFile::Seek(int64_t, int) { return -1; }
int64_t AudioFile::Put(const void*, int64_t) { return 0; }

#endif

}  // namespace wqmd::cli
