// The lossless block codec: round trips, capacity limits, handles, and
// refusal of every input it did not make.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "wqlossless.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The buffer has the size the codec itself gives as its bound, so compression must succeed for
// whatever source a test passes, the empty one included. The result is then cut to the length
// really written.
Bytes Compress(const Bytes& source) {
  Bytes out(WqLosslessCompressBound(static_cast<uint32_t>(source.size())));
  uint32_t length = 0;
  EXPECT_EQ(WqLosslessCompressBlock(source.data(), static_cast<uint32_t>(source.size()), out.data(),
                                    static_cast<uint32_t>(out.size()), &length),
            WQLOSSLESS_OK);
  out.resize(length);
  return out;
}

struct BlockInfo {
  // The first byte holds the record's own size and the rest starts at zero. The codec refuses a
  // record whose size byte is wrong.
  uint8_t bytes[WQLOSSLESS_BLOCK_INFO_SIZE] = {WQLOSSLESS_BLOCK_INFO_SIZE};
  uint32_t OutputLength() const {
    const uint8_t* at = bytes + WQLOSSLESS_BLOCK_INFO_OUTPUT_LENGTH;
    // The length is stored low byte first: 58 1B 00 00 gives 0x1B58 = 7000. The top byte is
    // widened before the shift, because 0x80 or more shifted by 24 would not fit an int.
    return at[0] | at[1] << 8 | at[2] << 16 | uint32_t{at[3]} << 24;
  }
};

// Owns one decompression handle for the length of a test. The table of handles is limited and
// shared, so the destructor gives the slot back even when an assertion ends the test early.
class Handle {
 public:
  Handle() { EXPECT_EQ(WqLosslessDecompressCreate(&value_), WQLOSSLESS_OK); }
  ~Handle() { WqLosslessDecompressDestroy(value_); }
  uint32_t value() const { return value_; }

  // Decompresses into a buffer with a guard region after the capacity, which
  // must come back untouched whatever the input.
  uint32_t Expand(const Bytes& source, uint32_t capacity, Bytes* out, BlockInfo* info) {
    const uint8_t kGuard = 0xA5;
    Bytes buffer(capacity + 64, kGuard);
    // The reset comes before each block, so one Handle can go on to the next input after a refused
    // one. If the reset fails, its status is returned and no block is tried.
    uint32_t status = WqLosslessDecompressReset(value_);
    if (status == WQLOSSLESS_OK) {
      status = WqLosslessDecompressBlock(value_, source.data(), static_cast<uint32_t>(source.size()), buffer.data(),
                                         capacity, info->bytes);
    }
    for (uint32_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kGuard) << "written past capacity";
    // Checked for refused input as well, since a caller may read the length before it looks at the
    // status.
    EXPECT_LE(info->OutputLength(), capacity);
    // On failure the caller gets an empty result, not the bytes written before the error.
    buffer.resize(status == WQLOSSLESS_OK ? info->OutputLength() : 0);
    *out = buffer;
    return status;
  }

 private:
  uint32_t value_ = 0;
};

// The seed fixes the bytes, so a test can build the same data a second time for comparison instead
// of keeping it.
Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Looks like sub-block data: short runs of note events.
Bytes MusicLike(size_t size) {
  Bytes out;
  uint8_t key = 60;
  while (out.size() < size) {
    out.insert(out.end(), {0x83, 0x90, key, 0x64, 0x81, 0x00, 0x80, key, 0x00});
    // Keeps the key between 48 and 83. From 60 the keys run 75, 72, 51, 48, 63 and back to 60, so
    // the data repeats every 6 x 9 = 54 bytes and compresses very well.
    key = static_cast<uint8_t>(48 + (key * 7 + 3) % 36);
  }
  out.resize(size);
  return out;
}

bool InCodecRange(uint32_t status) { return (status & 0xFFFF0000u) == 0x574C0000u; }

TEST(LosslessCodec, RoundTripsBlocksOfEverySize) {
  Handle handle;
  // Covers no bytes, one byte, repeating data, data that does not compress and a single long run.
  // The largest sources are 7000 bytes, which fills the capacity given below exactly.
  const Bytes cases[] = {{}, {0x42}, MusicLike(256), MusicLike(7000), Random(7000, 1), Bytes(7000, 0)};
  for (const Bytes& source : cases) {
    Bytes packed = Compress(source);
    Bytes out;
    BlockInfo info;
    ASSERT_EQ(handle.Expand(packed, 7000, &out, &info), WQLOSSLESS_OK) << source.size();
    EXPECT_EQ(out, source);
    EXPECT_EQ(info.OutputLength(), source.size());
  }
}

TEST(LosslessCodec, FramingOverheadIsSmall) {
  // Incompressible data shows the bytes the framing adds.
  Bytes source = Random(7000, 2);
  EXPECT_LE(Compress(source).size(), source.size() + 8);
  EXPECT_LT(Compress(MusicLike(7000)).size(), 200u);
}

// The second block expands without the first having been seen, and gives the same bytes again
// after another handle has worked on the first. No block may lean on data from an earlier one.
TEST(LosslessCodec, BlocksAreIndependent) {
  Handle handle;
  Bytes first = Compress(MusicLike(5000));
  Bytes second = Compress(Random(3000, 3));
  Bytes out;
  BlockInfo info;
  ASSERT_EQ(handle.Expand(second, 7000, &out, &info), WQLOSSLESS_OK);
  Handle other;
  ASSERT_EQ(other.Expand(first, 7000, &out, &info), WQLOSSLESS_OK);
  BlockInfo again;
  ASSERT_EQ(handle.Expand(second, 7000, &out, &again), WQLOSSLESS_OK);
  EXPECT_EQ(out, Random(3000, 3));
}

TEST(LosslessCodec, RefusesWhatExpandsPastCapacity) {
  Handle handle;
  // One byte more than the capacity used first. The refusal must report length 0, and the same
  // handle must then expand the block once 7001 bytes are allowed.
  Bytes packed = Compress(MusicLike(7001));
  Bytes out;
  BlockInfo info;
  EXPECT_EQ(handle.Expand(packed, 7000, &out, &info), WQLOSSLESS_ERR_TOO_LARGE);
  EXPECT_EQ(info.OutputLength(), 0u);
  BlockInfo exact;
  EXPECT_EQ(handle.Expand(packed, 7001, &out, &exact), WQLOSSLESS_OK);
}

TEST(LosslessCodec, CompressRefusesTooSmallADestination) {
  Bytes source = Random(1000, 4);
  Bytes packed = Compress(source);
  // One byte less than the compressed block needs, the nearest size that must fail.
  Bytes out(packed.size() - 1);
  uint32_t length = 77;
  EXPECT_EQ(WqLosslessCompressBlock(source.data(), 1000, out.data(), static_cast<uint32_t>(out.size()), &length),
            WQLOSSLESS_ERR_CAPACITY);
  EXPECT_EQ(length, 0u);
  // The bound for the largest length must not wrap in 32 bits. A wrapped, small bound would make a
  // caller allocate too little.
  EXPECT_GE(WqLosslessCompressBound(UINT32_MAX), WqLosslessCompressBound(1u << 30));
}

TEST(LosslessCodec, RefusesTruncatedAndRandomInput) {
  Handle handle;
  Bytes packed = Compress(MusicLike(7000));
  // Tries each proper prefix, from no bytes to all but the last. None of them may pass as a whole
  // block.
  for (size_t length = 0; length < packed.size(); ++length) {
    Bytes cut(packed.begin(), packed.begin() + static_cast<long>(length));
    Bytes out;
    BlockInfo info;
    uint32_t status = handle.Expand(cut, 7000, &out, &info);
    EXPECT_NE(status, WQLOSSLESS_OK) << length;
    EXPECT_TRUE(InCodecRange(status)) << std::hex << status;
  }
  std::mt19937 random(5);
  for (int i = 0; i < 1000; ++i) {
    Bytes input = Random(random() % 300, static_cast<uint32_t>(i));
    // Odd rounds damage a real frame, which gets further into the decoder than random bytes are
    // likely to.
    if (i % 2 == 1 && !packed.empty()) {
      // A real frame with some of its bytes changed.
      input = packed;
      for (int k = 0; k < 3; ++k) input[random() % input.size()] = static_cast<uint8_t>(random());
    }
    Bytes out;
    BlockInfo info;
    uint32_t status = handle.Expand(input, 7000, &out, &info);
    // Success is allowed here, because a changed byte may happen to get its old value back. What
    // must hold for any input is checked in Expand: the guard bytes and the reported length.
    if (status != WQLOSSLESS_OK) {
      EXPECT_TRUE(InCodecRange(status)) << std::hex << status;
    }
  }
}

TEST(LosslessCodec, ChecksTheBlockInformationRecord) {
  Handle handle;
  Bytes packed = Compress(MusicLike(100));
  Bytes out(7000);
  // A size that is too large is refused just like one that is too small, so the field must match
  // exactly and is not a minimum.
  for (uint8_t size : {0, 27, 29}) {
    BlockInfo info;
    info.bytes[0] = size;
    EXPECT_EQ(WqLosslessDecompressBlock(handle.value(), packed.data(), static_cast<uint32_t>(packed.size()),
                                        out.data(), 7000, info.bytes),
              WQLOSSLESS_ERR_BAD_INFO);
  }
}

// Each call has a single null argument and is otherwise valid, so the status can only come from
// that pointer.
TEST(LosslessCodec, NullPointersAreRefused) {
  Handle handle;
  Bytes packed = Compress(MusicLike(100));
  Bytes out(7000);
  BlockInfo info;
  const auto n = static_cast<uint32_t>(packed.size());
  EXPECT_EQ(WqLosslessDecompressCreate(nullptr), WQLOSSLESS_ERR_NULL_POINTER);
  EXPECT_EQ(WqLosslessDecompressBlock(handle.value(), nullptr, n, out.data(), 7000, info.bytes),
            WQLOSSLESS_ERR_NULL_POINTER);
  EXPECT_EQ(WqLosslessDecompressBlock(handle.value(), packed.data(), n, nullptr, 7000, info.bytes),
            WQLOSSLESS_ERR_NULL_POINTER);
  EXPECT_EQ(WqLosslessDecompressBlock(handle.value(), packed.data(), n, out.data(), 7000, nullptr),
            WQLOSSLESS_ERR_NULL_POINTER);
  uint32_t length = 0;
  // The length of 10 matters: an empty source has length 0 and is accepted by the round-trip test.
  EXPECT_EQ(WqLosslessCompressBlock(nullptr, 10, out.data(), 7000, &length), WQLOSSLESS_ERR_NULL_POINTER);
  EXPECT_EQ(WqLosslessCompressBlock(packed.data(), n, nullptr, 7000, &length), WQLOSSLESS_ERR_NULL_POINTER);
  EXPECT_EQ(WqLosslessCompressBlock(packed.data(), n, out.data(), 7000, nullptr), WQLOSSLESS_ERR_NULL_POINTER);
}

TEST(LosslessCodec, UnknownAndDestroyedHandlesAreRefused) {
  uint32_t handle = 0;
  ASSERT_EQ(WqLosslessDecompressCreate(&handle), WQLOSSLESS_OK);
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(WqLosslessDecompressDestroy(handle), WQLOSSLESS_OK);
  uint32_t reused = 0;
  ASSERT_EQ(WqLosslessDecompressCreate(&reused), WQLOSSLESS_OK);
  EXPECT_NE(reused, handle) << "a destroyed handle must not name the slot's next owner";
  Bytes out(16);
  BlockInfo info;
  // The bad values are zero, the destroyed handle, all bits set, and a live handle with one bit
  // changed.
  for (uint32_t bad : {0u, handle, 0xFFFFFFFFu, reused ^ 0x00010000u}) {
    EXPECT_EQ(WqLosslessDecompressReset(bad), WQLOSSLESS_ERR_BAD_HANDLE);
    EXPECT_EQ(WqLosslessDecompressBlock(bad, out.data(), 1, out.data(), 16, info.bytes), WQLOSSLESS_ERR_BAD_HANDLE);
    EXPECT_EQ(WqLosslessDecompressDestroy(bad), WQLOSSLESS_ERR_BAD_HANDLE);
  }
  // Still succeeds, so none of the refused calls above touched the handle that is in use.
  EXPECT_EQ(WqLosslessDecompressDestroy(reused), WQLOSSLESS_OK);
}

TEST(LosslessCodec, TheHandleTableRunsOutCleanly) {
  std::vector<uint32_t> handles;
  uint32_t handle = 0;
  uint32_t status = WQLOSSLESS_OK;
  while ((status = WqLosslessDecompressCreate(&handle)) == WQLOSSLESS_OK) handles.push_back(handle);
  EXPECT_EQ(status, WQLOSSLESS_ERR_NO_HANDLES);
  // The failed call clears the variable, which until then held the last good handle. Otherwise a
  // caller could destroy that one twice.
  EXPECT_EQ(handle, 0u);
  // A lower limit only, so the table may grow without a change here.
  EXPECT_GE(handles.size(), 512u);
  for (uint32_t h : handles) EXPECT_EQ(WqLosslessDecompressDestroy(h), WQLOSSLESS_OK);
  // Once the handles are given back, the table must hand out slots again.
  ASSERT_EQ(WqLosslessDecompressCreate(&handle), WQLOSSLESS_OK);
  WqLosslessDecompressDestroy(handle);
}

TEST(LosslessCodec, ThreadsDecodeAtTheSameTime) {
  // Each thread its own handles and blocks; the handle table and the
  // per-thread contexts are shared machinery.
  Bytes source = MusicLike(7000);
  Bytes packed = Compress(source);
  std::vector<std::thread> threads;
  // One counter for each thread, so the threads write to separate elements and need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        uint32_t handle = 0;
        if (WqLosslessDecompressCreate(&handle) != WQLOSSLESS_OK) {
          ++failures[t];
          // Without a handle there is nothing to decode or destroy in this round.
          continue;
        }
        Bytes out(7000);
        uint8_t info[WQLOSSLESS_BLOCK_INFO_SIZE] = {WQLOSSLESS_BLOCK_INFO_SIZE};
        // A fresh handle takes its first block without a reset.
        if (WqLosslessDecompressBlock(handle, packed.data(), static_cast<uint32_t>(packed.size()), out.data(), 7000,
                                      info) != WQLOSSLESS_OK ||
            out != source) {
          ++failures[t];
        }
        // Compresses in the same round, so both directions run at once across the threads.
        Bytes again(WqLosslessCompressBound(7000));
        uint32_t length = 0;
        if (WqLosslessCompressBlock(source.data(), 7000, again.data(), static_cast<uint32_t>(again.size()),
                                    &length) != WQLOSSLESS_OK) {
          ++failures[t];
        }
        WqLosslessDecompressDestroy(handle);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The counters are read only after all threads are joined.
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
