// The lossless block codec: its handles and entry points, and its first
// method, zstd.  The second, the music method (music_method.h), models the
// events of sub-block data; a block of it starts with a byte whose bit 3 is
// set, which a zstd frame header never has, so the decoder tells the two
// apart by the first byte.  The compressor takes the music method wherever
// it carries the data and comes out smaller, zstd elsewhere.
//
// A zstd block is one zstd frame in the leanest form that stays safe: no magic
// number (the music block's own marker says what follows), no checksum, no
// dictionary id, and the content size in the frame header, which costs one or
// two bytes on a music block and lets the decoder refuse a frame that would
// expand past its capacity before it decodes anything.  Blocks are
// independent: nothing of one frame is kept for the next.
//
// Decompressor handles are 32-bit values naming a slot of a fixed table: the
// low 16 bits are the slot, the high 16 bits a generation that changes every
// time the slot is reused, so a destroyed handle stays unknown.  Because no
// block depends on another, a handle holds no decoding state: the zstd
// decompression contexts and the music method's tables are shared: a call
// borrows an idle one from a small cache and gives it back, so steady
// decoding allocates nothing and a handle costs only its slot.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "music_method.h"
#include "wqlossless.h"

namespace wqlossless {
namespace {

constexpr uint32_t kSlotCount = 4096;
constexpr int kCompressionLevel = 19;

struct Slot {
  uint16_t generation = 0;
  bool used = false;
};

struct HandleTable {
  std::mutex lock;
  Slot slots[kSlotCount];
};

HandleTable& Table() {
  static HandleTable table;
  return table;
}

uint32_t MakeHandle(uint32_t index, uint16_t generation) { return (uint32_t{generation} << 16) | index; }

// The slot of a live handle, or null; the caller holds the table lock.
Slot* Find(HandleTable& table, uint32_t handle) {
  uint32_t index = handle & 0xFFFF;
  auto generation = static_cast<uint16_t>(handle >> 16);
  if (index >= kSlotCount || generation == 0) return nullptr;
  Slot& slot = table.slots[index];
  if (!slot.used || slot.generation != generation) return nullptr;
  return &slot;
}

bool IsLive(uint32_t handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return Find(table, handle) != nullptr;
}


void WriteLe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

// A few idle zstd contexts kept between calls, so steady decoding and
// encoding allocate nothing.  A call takes one for itself and gives it back;
// a context past the cache's room is freed.  The contexts live in an ordinary
// static rather than in thread_local objects with destructors: under Wine the
// MinGW runtime's thread-exit destructors for such objects in this DLL could
// leave the process hanging at exit.
template <typename Context, size_t (*Free)(Context*)>
class ContextCache {
 public:
  ContextCache() = default;
  ContextCache(const ContextCache&) = delete;
  ContextCache& operator=(const ContextCache&) = delete;
  ~ContextCache() {
    for (uint32_t i = 0; i < count_; ++i) Free(idle_[i]);
  }

  // An idle context, or null when the caller must make one.
  Context* Take() {
    std::lock_guard<std::mutex> guard(lock_);
    return count_ == 0 ? nullptr : idle_[--count_];
  }

  void Give(Context* context) {
    if (context == nullptr) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (count_ < kRoom) {
        idle_[count_++] = context;
        return;
      }
    }
    Free(context);
  }

 private:
  static constexpr uint32_t kRoom = 16;
  std::mutex lock_;
  Context* idle_[kRoom] = {};
  uint32_t count_ = 0;
};

size_t FreeMusicState(music::State* state) {
  music::DeleteState(state);
  return 0;
}

size_t FreeMusicModel(music::Model* model) {
  music::DeleteModel(model);
  return 0;
}

using DecompressorCache = ContextCache<ZSTD_DCtx, ZSTD_freeDCtx>;
using CompressorCache = ContextCache<ZSTD_CCtx, ZSTD_freeCCtx>;
using MusicEncoderCache = ContextCache<music::State, FreeMusicState>;
using MusicDecoderCache = ContextCache<music::Model, FreeMusicModel>;

DecompressorCache& Decompressors() {
  static DecompressorCache cache;
  return cache;
}

CompressorCache& Compressors() {
  static CompressorCache cache;
  return cache;
}

MusicEncoderCache& MusicEncoders() {
  static MusicEncoderCache cache;
  return cache;
}

MusicDecoderCache& MusicDecoders() {
  static MusicDecoderCache cache;
  return cache;
}

// A context for one call, given back to its cache when the call ends.
template <typename Cache, typename Context>
class Borrowed {
 public:
  Borrowed(Cache& cache, Context* context) : cache_(cache), context_(context) {}
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  ~Borrowed() { cache_.Give(context_); }
  Context* get() const { return context_; }

 private:
  Cache& cache_;
  Context* context_;
};

using BorrowedDecompressor = Borrowed<DecompressorCache, ZSTD_DCtx>;
using BorrowedCompressor = Borrowed<CompressorCache, ZSTD_CCtx>;
using BorrowedMusicEncoder = Borrowed<MusicEncoderCache, music::State>;
using BorrowedMusicDecoder = Borrowed<MusicDecoderCache, music::Model>;

// A magicless decompressor; a cached one keeps its parameters, since
// decompressing a frame does not reset them.
ZSTD_DCtx* TakeDecompressor() {
  ZSTD_DCtx* context = Decompressors().Take();
  if (context != nullptr) return context;
  context = ZSTD_createDCtx();
  if (context == nullptr) return nullptr;
  if (ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_format, ZSTD_f_zstd1_magicless))) {
    ZSTD_freeDCtx(context);
    return nullptr;
  }
  return context;
}

// A compressor set up afresh for one block.
ZSTD_CCtx* TakeCompressor() {
  ZSTD_CCtx* c = Compressors().Take();
  if (c == nullptr) c = ZSTD_createCCtx();
  if (c == nullptr) return nullptr;
  ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
  if (ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kCompressionLevel)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_format, ZSTD_f_zstd1_magicless)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1))) {
    ZSTD_freeCCtx(c);
    return nullptr;
  }
  return c;
}

music::State* TakeMusicEncoder() {
  music::State* state = MusicEncoders().Take();
  return state != nullptr ? state : music::NewState();
}

uint32_t DecompressMusic(const uint8_t* source, uint32_t sourceLength, uint8_t* destination, uint32_t capacity,
                         uint32_t* written) {
  music::Model* idle = MusicDecoders().Take();
  BorrowedMusicDecoder model(MusicDecoders(), idle != nullptr ? idle : music::NewModel());
  if (model.get() == nullptr) return WQLOSSLESS_ERR_NO_MEMORY;
  return music::Decode(*model.get(), source, sourceLength, destination, capacity, written);
}

uint32_t DecompressZstd(const void* source, uint32_t sourceLength, void* destination, uint32_t capacity,
                        uint32_t* written) {
  // The frame header alone tells how much the frame expands to; a frame that
  // does not say, or says more than fits, is refused before decoding.
  ZSTD_frameHeader header;
  size_t headerResult = ZSTD_getFrameHeader_advanced(&header, source, sourceLength, ZSTD_f_zstd1_magicless);
  if (headerResult != 0) return WQLOSSLESS_ERR_MALFORMED;  // an error, or more bytes needed: truncated
  if (header.frameType != ZSTD_frame || header.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
    return WQLOSSLESS_ERR_MALFORMED;
  }
  if (header.frameContentSize > capacity) return WQLOSSLESS_ERR_TOO_LARGE;

  BorrowedDecompressor context(Decompressors(), TakeDecompressor());
  if (context.get() == nullptr) return WQLOSSLESS_ERR_NO_MEMORY;

  size_t n = ZSTD_decompressDCtx(context.get(), destination, capacity, source, sourceLength);
  if (ZSTD_isError(n)) {
    return ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall ? WQLOSSLESS_ERR_TOO_LARGE : WQLOSSLESS_ERR_MALFORMED;
  }
  // Exactly one frame, holding exactly what its header declares.
  if (n != header.frameContentSize) return WQLOSSLESS_ERR_MALFORMED;
  *written = static_cast<uint32_t>(n);
  return WQLOSSLESS_OK;
}

uint32_t CompressZstd(const void* source, uint32_t sourceLength, void* destination, uint32_t capacity, int level,
                      uint32_t* written) {
  BorrowedCompressor context(Compressors(), TakeCompressor());
  if (context.get() == nullptr) return WQLOSSLESS_ERR_NO_MEMORY;
  if (level != kCompressionLevel && ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level))) {
    return WQLOSSLESS_ERR_NO_MEMORY;
  }
  static const uint8_t kNothing = 0;
  size_t n = ZSTD_compress2(context.get(), destination, capacity, source != nullptr ? source : &kNothing,
                            sourceLength);
  if (ZSTD_isError(n)) {
    return ZSTD_getErrorCode(n) == ZSTD_error_dstSize_tooSmall ? WQLOSSLESS_ERR_CAPACITY : WQLOSSLESS_ERR_NO_MEMORY;
  }
  *written = static_cast<uint32_t>(n);
  return WQLOSSLESS_OK;
}

// A quick zstd level that tells whether level 19 is worth trying against
// the music method: level 19 is made only where this one already comes out
// smaller than the music method.  On music blocks level 3 comes out some 20%
// above level 19 and the music method 30 to 40% below it, so level 19 is
// rarely made; a block that level 19 would win and level 3 does not stays
// in the music method, a little larger than it could be.
constexpr int kProbeLevel = 3;

// What a block of sourceLength bytes compresses into at most: the zstd
// frame's bound, which the music method is held to as well.
uint32_t Bound(uint32_t sourceLength) {
  size_t bound = ZSTD_compressBound(sourceLength);
  if (ZSTD_isError(bound) || bound > UINT32_MAX) return UINT32_MAX;
  return static_cast<uint32_t>(bound);
}

uint32_t Deliver(const uint8_t* bytes, uint32_t length, uint8_t* destination, uint32_t capacity, uint32_t* written) {
  if (length > capacity) return WQLOSSLESS_ERR_CAPACITY;
  std::memcpy(destination, bytes, length);
  *written = length;
  return WQLOSSLESS_OK;
}

// The music method where it carries the data within the bound and neither
// zstd frame tried is smaller, else the zstd frame at level 19; the choice
// does not depend on the capacity.  The frame at level 19 is made only when
// the music method fails or the quick level comes out below it.
uint32_t CompressBest(const uint8_t* source, uint32_t sourceLength, uint8_t* destination, uint32_t capacity,
                      uint32_t* written) {
  BorrowedMusicEncoder state(MusicEncoders(), TakeMusicEncoder());
  if (state.get() == nullptr) return WQLOSSLESS_ERR_NO_MEMORY;
  const uint8_t* coded = nullptr;
  uint32_t codedLength = 0;
  if (!music::Encode(*state.get(), source, sourceLength, &coded, &codedLength) ||
      codedLength > Bound(sourceLength)) {
    return CompressZstd(source, sourceLength, destination, capacity, kCompressionLevel, written);
  }
  uint8_t* frame = music::Scratch(*state.get());
  uint32_t frameLength = 0;
  if (CompressZstd(source, sourceLength, frame, music::kScratchBytes, kProbeLevel, &frameLength) == WQLOSSLESS_OK &&
      frameLength < codedLength &&
      CompressZstd(source, sourceLength, frame, music::kScratchBytes, kCompressionLevel, &frameLength) ==
          WQLOSSLESS_OK &&
      frameLength < codedLength) {
    return Deliver(frame, frameLength, destination, capacity, written);
  }
  return Deliver(coded, codedLength, destination, capacity, written);
}

// A block by a method; the pointers are checked.
uint32_t Compress(uint32_t method, const void* source, uint32_t sourceLength, void* destination, uint32_t capacity,
                  uint32_t* lengthOut) {
  *lengthOut = 0;
  auto* out = static_cast<uint8_t*>(destination);
  const auto* bytes = static_cast<const uint8_t*>(source);
  switch (method) {
    case WQLOSSLESS_METHOD_BEST: return CompressBest(bytes, sourceLength, out, capacity, lengthOut);
    case WQLOSSLESS_METHOD_ZSTD: return CompressZstd(source, sourceLength, out, capacity, kCompressionLevel, lengthOut);
    case WQLOSSLESS_METHOD_MUSIC: {
      BorrowedMusicEncoder state(MusicEncoders(), TakeMusicEncoder());
      if (state.get() == nullptr) return WQLOSSLESS_ERR_NO_MEMORY;
      const uint8_t* coded = nullptr;
      uint32_t codedLength = 0;
      // The bound holds for this method too: data it codes into more is data
      // it does not carry.
      if (!music::Encode(*state.get(), bytes, sourceLength, &coded, &codedLength) ||
          codedLength > Bound(sourceLength)) {
        return WQLOSSLESS_ERR_NOT_MUSIC;
      }
      return Deliver(coded, codedLength, out, capacity, lengthOut);
    }
    default: return WQLOSSLESS_ERR_BAD_METHOD;
  }
}

}  // namespace

}  // namespace wqlossless

using namespace wqlossless;

extern "C" {

WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessDecompressCreate(uint32_t* handleOut) {
  if (handleOut == nullptr) return WQLOSSLESS_ERR_NULL_POINTER;
  *handleOut = 0;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (uint32_t index = 0; index < kSlotCount; ++index) {
    Slot& slot = table.slots[index];
    if (slot.used) continue;
    slot.used = true;
    slot.generation = static_cast<uint16_t>(slot.generation + 1);
    if (slot.generation == 0) slot.generation = 1;
    *handleOut = MakeHandle(index, slot.generation);
    return WQLOSSLESS_OK;
  }
  return WQLOSSLESS_ERR_NO_HANDLES;
}

WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessDecompressReset(uint32_t handle) {
  return IsLive(handle) ? WQLOSSLESS_OK : WQLOSSLESS_ERR_BAD_HANDLE;
}

WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessDecompressBlock(uint32_t handle, const void* source,
                                                                    uint32_t sourceLength, void* destination,
                                                                    uint32_t capacity, void* blockInfo) {
  if (!IsLive(handle)) return WQLOSSLESS_ERR_BAD_HANDLE;
  if (blockInfo == nullptr || destination == nullptr || (source == nullptr && sourceLength != 0)) {
    return WQLOSSLESS_ERR_NULL_POINTER;
  }
  auto* info = static_cast<uint8_t*>(blockInfo);
  if (info[0] != WQLOSSLESS_BLOCK_INFO_SIZE || info[1] != 0) return WQLOSSLESS_ERR_BAD_INFO;
  WriteLe32(info + WQLOSSLESS_BLOCK_INFO_OUTPUT_LENGTH, 0);
  const auto* bytes = static_cast<const uint8_t*>(source);
  uint32_t written = 0;
  const uint32_t status =
      sourceLength > 0 && (bytes[0] & music::kMethodBit) != 0
          ? DecompressMusic(bytes, sourceLength, static_cast<uint8_t*>(destination), capacity, &written)
          : DecompressZstd(source, sourceLength, destination, capacity, &written);
  if (status != WQLOSSLESS_OK) return status;
  WriteLe32(info + WQLOSSLESS_BLOCK_INFO_OUTPUT_LENGTH, written);
  return WQLOSSLESS_OK;
}

WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessDecompressDestroy(uint32_t handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  Slot* slot = Find(table, handle);
  if (slot == nullptr) return WQLOSSLESS_ERR_BAD_HANDLE;
  slot->used = false;
  return WQLOSSLESS_OK;
}

WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessCompressBound(uint32_t sourceLength) { return Bound(sourceLength); }

WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessCompressBlock(const void* source, uint32_t sourceLength,
                                                                  void* destination, uint32_t capacity,
                                                                  uint32_t* lengthOut) {
  if (lengthOut == nullptr || destination == nullptr || (source == nullptr && sourceLength != 0)) {
    return WQLOSSLESS_ERR_NULL_POINTER;
  }
  return Compress(WQLOSSLESS_METHOD_BEST, source, sourceLength, destination, capacity, lengthOut);
}

WQLOSSLESS_EXPORT uint32_t WQLOSSLESS_API WqLosslessCompressBlockMethod(uint32_t method, const void* source,
                                                                        uint32_t sourceLength, void* destination,
                                                                        uint32_t capacity, uint32_t* lengthOut) {
  if (lengthOut == nullptr || destination == nullptr || (source == nullptr && sourceLength != 0)) {
    return WQLOSSLESS_ERR_NULL_POINTER;
  }
  return Compress(method, source, sourceLength, destination, capacity, lengthOut);
}

}  // extern "C"
