// The codec's music method: round trips of generated worst cases and of the
// corpus, the fall-back to zstd for data it does not carry, damaged input,
// and streams written before the method, which must decode unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "wqlossless.h"
#include "wqmd_ext.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The streams of three corpus files as the writer wrote them before the
// music method: compressed (zstd frames) and plain.
struct Fixture {
  const char* name;
  Bytes compressed;
  Bytes plain;
};
#include "fixtures.inc"

constexpr uint8_t kGuard = 0xA5;

// Expand leaves bytes empty for every status but WQLOSSLESS_OK, so a test may compare bytes alone
// and still notice a refusal, unless the expected data is itself empty.
struct Decoded {
  uint32_t status;
  Bytes bytes;
};

// One handle serves a whole test: Expand resets it before each block, so a block that was refused
// halfway must not affect the next one.
class Decompressor {
 public:
  Decompressor() { EXPECT_EQ(WqLosslessDecompressCreate(&handle_), WQLOSSLESS_OK); }
  ~Decompressor() { WqLosslessDecompressDestroy(handle_); }

  // Nothing past the capacity is written, whatever the input.
  Decoded Expand(const Bytes& source, uint32_t capacity = 7000) {
    // The codec is told only the capacity, so any change in the 64 bytes behind it shows a write
    // too far.
    Bytes out(capacity + 64, kGuard);
    // The first byte passes in the size of the structure. The rest starts as zero, so the length
    // read below is 0 if the reset fails and the block is never tried.
    uint8_t info[WQLOSSLESS_BLOCK_INFO_SIZE] = {WQLOSSLESS_BLOCK_INFO_SIZE};
    uint32_t status = WqLosslessDecompressReset(handle_);
    if (status == WQLOSSLESS_OK) {
      status = WqLosslessDecompressBlock(handle_, source.data(), static_cast<uint32_t>(source.size()), out.data(),
                                         capacity, info);
    }
    for (uint32_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], kGuard) << "written past the capacity";
    // The length is little-endian in bytes 16 to 19: 0x58 0x1B 0 0 gives 0x1B58, which is 7000.
    // The last byte is widened to unsigned first, because shifting an int by 24 could reach the
    // sign bit.
    const uint32_t length = info[16] | info[17] << 8 | info[18] << 16 | uint32_t{info[19]} << 24;
    EXPECT_LE(length, capacity);
    if (status != WQLOSSLESS_OK) {
      EXPECT_EQ(length, 0u);
    }
    out.resize(status == WQLOSSLESS_OK ? length : 0);
    return {status, out};
  }

 private:
  uint32_t handle_ = 0;
};

uint32_t CompressWith(uint32_t method, const Bytes& source, Bytes* out) {
  // The buffer gets the full bound, then shrinks to the length reported, so a refusal that reports
  // no length leaves it empty.
  out->assign(WqLosslessCompressBound(static_cast<uint32_t>(source.size())), 0);
  uint32_t length = 0;
  const uint32_t status = WqLosslessCompressBlockMethod(method, source.data(), static_cast<uint32_t>(source.size()),
                                                        out->data(), static_cast<uint32_t>(out->size()), &length);
  out->resize(length);
  return status;
}

// Bit 3 of the first byte tells a music block from a zstd one, but not which version wrote it:
// 0x18 and 0x98 both have it.
bool IsMusicBlock(const Bytes& coded) { return !coded.empty() && (coded[0] & 0x08) != 0; }

// Sub-block data as the writer lays it out: events fill sub-blocks of up
// to 256 bytes; other sub-blocks close the open one.
class SubBlockData {
 public:
  // The delta goes out in groups of 7 bits, highest first, and bit 7 marks the first byte, not the
  // continued ones as in a MIDI file. So 128 becomes 0x81 0x00 and 5 becomes 0x85.
  SubBlockData& Event(uint32_t delta, std::initializer_list<uint8_t> message) {
    // 32 bits need at most five groups: 0xFFFFFFFF gives 0x8F and four times 0x7F.
    uint8_t groups[5];
    int count = 0;
    // The body runs once even for a delta of 0, which is written as the single byte 0x80.
    do {
      groups[count++] = static_cast<uint8_t>(delta & 0x7F);
      delta >>= 7;
    } while (delta != 0);
    Bytes encoded;
    while (count > 0) encoded.push_back(groups[--count]);
    encoded[0] |= 0x80;
    encoded.insert(encoded.end(), message);
    // An event is never split. The open sub-block counts its kind byte, so 256 bytes here means a
    // length byte of 255, the largest there is.
    if (open_.size() + encoded.size() > 256) Close();
    if (open_.empty()) open_.push_back(2);
    open_.insert(open_.end(), encoded.begin(), encoded.end());
    return *this;
  }
  // A sub-block of another kind, or an empty event sub-block.
  SubBlockData& Sub(uint8_t kind, Bytes content = {}) {
    // The open events must go out first, or this sub-block would land ahead of events added before
    // it.
    Close();
    // The length counts the content without the kind byte, so content may be at most 255 bytes
    // long.
    bytes_.push_back(static_cast<uint8_t>(content.size()));
    bytes_.push_back(kind);
    bytes_.insert(bytes_.end(), content.begin(), content.end());
    return *this;
  }
  // With nothing open this does nothing, so it can be called at any time, and an empty event
  // sub-block has to come from Sub(2). A note-on after a delta of 3 closes as 4, 2, 0x83, 0x90,
  // 0x3C, 0x64.
  SubBlockData& Close() {
    if (open_.empty()) return *this;
    bytes_.push_back(static_cast<uint8_t>(open_.size() - 1));
    bytes_.insert(bytes_.end(), open_.begin(), open_.end());
    open_.clear();
    return *this;
  }
  Bytes bytes() {
    Close();
    return bytes_;
  }
  // The extra 1 is the length byte that Close will add. With no sub-block open the answer is one
  // too high, which is harmless for a limit.
  size_t size() const { return bytes_.size() + open_.size() + 1; }

 private:
  Bytes bytes_;
  Bytes open_;
};

// Every kind of message the format carries on every channel, at every delta
// length, with the sub-block kinds around them.
Bytes EveryKind() {
  SubBlockData d;
  d.Sub(1, {2, 0x60, 0x00, 3, 0x78, 0x00});
  // Apart from 0, 1 and the 32-bit maximum, these are the last value of each encoded length and
  // the first of the next: 127 takes one byte, 128 two, 268435455 four and 268435456 five.
  const uint32_t deltas[] = {0, 1, 127, 128, 16383, 16384, 2097151, 2097152, 268435455, 268435456, 0xFFFFFFFFu};
  for (uint8_t channel = 0; channel < 16; ++channel) {
    // There are 11 deltas for 16 channels, so channels 11 to 15 start over at the first. The last
    // event of each channel is five places ahead, which gives channel 0 a second delta of 16384.
    const uint32_t delta = deltas[channel % 11];
    const auto c = channel;
    d.Event(delta, {static_cast<uint8_t>(0x90 | c), 60, 100})
        .Event(0, {static_cast<uint8_t>(0x90 | c), 64, 0})
        .Event(3, {static_cast<uint8_t>(0x80 | c), 60, 64})
        .Event(0, {static_cast<uint8_t>(0x80 | c), 99, 0})  // a key that is not sounding
        .Event(1, {static_cast<uint8_t>(0xA0 | c), 60, 20})
        .Event(2, {static_cast<uint8_t>(0xB0 | c), 7, 127})
        .Event(0, {static_cast<uint8_t>(0xC0 | c), 5})
        .Event(0, {static_cast<uint8_t>(0xD0 | c), 70})
        .Event(deltas[(channel + 5) % 11], {static_cast<uint8_t>(0xE0 | c), 0, 64});
  }
  d.Sub(1, {3, 0x79, 0x00});
  // Status 0xF0 with no data, with four bytes and with nine. Nine is the most the method carries,
  // as ten are refused in the test of data that goes to zstd.
  d.Event(0, {0xF0}).Event(0, {0xF0, 0x7E, 0x7F, 0x09, 0x01}).Event(5, {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  d.Event(0, {0xF1, 0x10}).Event(0, {0xF2, 0x01, 0x02}).Event(0, {0xF3, 0x01}).Event(1, {0xF6});
  d.Event(0, {0xF8}).Event(0, {0xFA}).Event(0, {0xFC}).Event(0, {0xFE}).Event(0, {0xFF}).Event(0, {0xF7});
  d.Sub(2);                              // an empty event sub-block
  d.Event(0, {0x90, 1, 1}).Close();      // closed before the next event would need it
  d.Event(0, {0x90, 2, 2});
  // Kind 3, the end, stands here twice and not last, once with content, and must still come back
  // as written. The 255 bytes of kind 7 fill the length byte.
  d.Sub(3, {}).Sub(3, {1, 2, 3}).Sub(0, {9}).Sub(0xFF, {}).Sub(7, Bytes(255, 0x55)).Sub(1);
  return d.bytes();
}

// Many notes at once on all 16 channels, more than the model tracks, and
// their releases in every order.
Bytes Polyphony(uint32_t seed) {
  std::mt19937 random(seed);
  SubBlockData d;
  std::vector<std::pair<uint8_t, uint8_t>> sounding;
  // One turn adds at most 11 bytes: an event of 5, 2 for a newly opened sub-block and a sub-block
  // of 4. Stopping at 6980 therefore keeps the result within the 7000 of a block.
  while (d.size() < 6980) {
    // Two turns in three start a note and one releases one, so the number sounding grows by about
    // one every three turns.
    if (sounding.empty() || random() % 3 != 0) {
      const auto channel = static_cast<uint8_t>(random() % 16);
      const auto key = static_cast<uint8_t>(random() % 128);
      // Three starts in four have a delta of 0 and so form chords. The velocity is at least 1,
      // because a note-on with velocity 0 is a release.
      d.Event(random() % 4 == 0 ? random() % 500 : 0, {static_cast<uint8_t>(0x90 | channel), key,
                                                     static_cast<uint8_t>(1 + random() % 127)});
      sounding.emplace_back(channel, key);
    } else {
      const size_t at = random() % sounding.size();
      // The pair is copied, not referenced, since the erase below moves or destroys the element.
      const auto [channel, key] = sounding[at];
      sounding.erase(sounding.begin() + static_cast<long>(at));
      // Both ways to release a note are mixed: a note-on with velocity 0, and a note-off with a
      // velocity of its own.
      if (random() % 2 == 0) {
        d.Event(random() % 200, {static_cast<uint8_t>(0x90 | channel), key, 0});
      } else {
        d.Event(random() % 200, {static_cast<uint8_t>(0x80 | channel), key, static_cast<uint8_t>(random() % 128)});
      }
    }
    // This also closes the open event sub-block early, so that sub-blocks end at uneven lengths.
    if (random() % 97 == 0) d.Sub(1, {3, static_cast<uint8_t>(random()), 0});
  }
  return d.bytes();
}

TEST(MusicMethod, CarriesEveryKindOfSubBlockDataExactly) {
  Decompressor decompressor;
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"nothing", {}},
      {"the end alone", SubBlockData().Sub(3).bytes()},
      {"one note", SubBlockData().Event(3, {0x90, 0x3C, 0x64}).Event(0, {0x80, 0x3C, 0}).Sub(3).bytes()},
      {"every kind", EveryKind()},
  };
  for (uint32_t seed = 1; seed <= 4; ++seed) cases.emplace_back("polyphony " + std::to_string(seed), Polyphony(seed));
  for (const auto& [name, source] : cases) {
    SCOPED_TRACE(name);
    ASSERT_LE(source.size(), 7000u);
    Bytes music;
    ASSERT_EQ(CompressWith(WQLOSSLESS_METHOD_MUSIC, source, &music), WQLOSSLESS_OK);
    EXPECT_TRUE(IsMusicBlock(music));
    const Decoded back = decompressor.Expand(music);
    ASSERT_EQ(back.status, WQLOSSLESS_OK);
    EXPECT_EQ(back.bytes, source);
    // Cut one byte short of the output, the block is refused as too large.
    if (!source.empty()) {
      // The empty case is left out because its size less one would wrap around to the largest
      // 32-bit value.
      EXPECT_EQ(decompressor.Expand(music, static_cast<uint32_t>(source.size() - 1)).status,
                WQLOSSLESS_ERR_TOO_LARGE);
    }
    Bytes best;
    ASSERT_EQ(CompressWith(WQLOSSLESS_METHOD_BEST, source, &best), WQLOSSLESS_OK);
    // The best method may pick either coding, but must never end up larger than music alone.
    EXPECT_LE(best.size(), music.size());
    EXPECT_EQ(decompressor.Expand(best).bytes, source);
  }
}

// Sub-blocks of another kind full of noise: well-formed, but the method
// would code them into more than the bound.
Bytes Noise() {
  std::mt19937 random(21);
  SubBlockData d;
  // 27 sub-blocks of 257 bytes make 6939, below the block limit, so the refusal comes from the
  // noise and not from the length.
  for (int i = 0; i < 27; ++i) {
    Bytes content(255);
    for (uint8_t& b : content) b = static_cast<uint8_t>(random());
    d.Sub(0xDF, content);
  }
  return d.bytes();
}

TEST(MusicMethod, DataItDoesNotCarryGoesToZstd) {
  Decompressor decompressor;
  // In the first delta case, 0x80 0x05 has the value 5, which the writer puts as 0x85. Coding only
  // the value would lose the longer form, and the round trip has to be exact.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"noise in sub-blocks of another kind", Noise()},
      {"a delta with a leading zero group", {4, 2, 0x80, 0x05, 0x90, 0x3C}},
      {"a first delta byte without bit 7", {3, 2, 0x05, 0x90, 0x3C, 0x64}},
      {"a note-on with one data byte", {2, 2, 0x80, 0x90, 0x3C}},
      {"a status alone", {1, 2, 0x80, 0x90}},
      {"ten data bytes", {12, 2, 0x80, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"a delta without a message", {1, 2, 0x83, 0x00}},
      {"a sub-block past the end", {5, 2, 0x80, 0x90}},
      {"longer than a block", Bytes(7001, 0)},
  };
  for (const auto& [name, source] : cases) {
    SCOPED_TRACE(name);
    Bytes coded;
    EXPECT_EQ(CompressWith(WQLOSSLESS_METHOD_MUSIC, source, &coded), WQLOSSLESS_ERR_NOT_MUSIC);
    EXPECT_EQ(coded.size(), 0u);
    ASSERT_EQ(CompressWith(WQLOSSLESS_METHOD_BEST, source, &coded), WQLOSSLESS_OK);
    EXPECT_FALSE(IsMusicBlock(coded));
    // The last case holds 7001 bytes, one more than the default capacity of Expand.
    EXPECT_EQ(decompressor.Expand(coded, 8000).bytes, source);
  }
  Bytes coded;
  // The data is valid music, so only the unknown method number can cause this refusal.
  EXPECT_EQ(CompressWith(7, EveryKind(), &coded), WQLOSSLESS_ERR_BAD_METHOD);
}

TEST(MusicMethod, DamagedBlocksGiveAStatusNeverMoreThanTheCapacity) {
  Decompressor decompressor;
  Bytes music;
  ASSERT_EQ(CompressWith(WQLOSSLESS_METHOD_MUSIC, Polyphony(9), &music), WQLOSSLESS_OK);
  std::mt19937 random(11);
  for (int i = 0; i < 400; ++i) {
    Bytes damaged = music;
    // Every third block is also cut, always to less than its full length and possibly to nothing.
    if (i % 3 == 0) damaged.resize(random() % damaged.size());
    for (int k = 0; k < 1 + i % 4; ++k) {
      // Byte 0 is spared so that the damage gets past the tag and into the coded data. The XOR
      // value is never 0, so each hit changes its byte.
      if (damaged.size() > 1) damaged[1 + random() % (damaged.size() - 1)] ^= static_cast<uint8_t>(1 + random() % 255);
    }
    const Decoded back = decompressor.Expand(damaged, random() % 2 ? 7000 : static_cast<uint32_t>(random() % 7000));
    // Damage may still decode to wrong bytes with a good status, which is allowed. A refusal must
    // carry the codec's own upper half, 0x574C.
    if (back.status != WQLOSSLESS_OK) {
      EXPECT_EQ(back.status & 0xFFFF0000u, 0x574C0000u) << std::hex << back.status;
    }
  }
  // Bytes after the end of the coded data (what they decode to decides
  // which refusal), and tags of other versions: 0x18, the first, whose
  // blocks started from a cleared model, 0x28, primed but unmixed, and
  // 0x38 to 0x78, with other contexts or tables, are never taken for this
  // one.
  Bytes longer = music;
  longer.insert(longer.end(), 8, 0x33);
  const uint32_t status = decompressor.Expand(longer).status;
  EXPECT_TRUE(status == WQLOSSLESS_ERR_MALFORMED || status == WQLOSSLESS_ERR_TOO_LARGE) << std::hex << status;
  // All of these have bit 3 set, so that bit alone is not enough to accept a block. The data
  // behind the tag is intact, which leaves the tag as the only reason to refuse.
  for (const uint8_t tag : {0x18, 0x28, 0x38, 0x48, 0x58, 0x68, 0x78, 0x08, 0x98}) {
    Bytes other = music;
    other[0] = tag;
    EXPECT_EQ(decompressor.Expand(other).status, WQLOSSLESS_ERR_MALFORMED) << int{tag};
  }
}

TEST(MusicMethod, StreamsWrittenBeforeItDecodeUnchanged) {
  Decompressor decompressor;
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.name);
    std::vector<Bytes> compressed = wqmd::test::MusicPayloads(fixture.compressed);
    std::vector<Bytes> plain = wqmd::test::MusicPayloads(fixture.plain);
    ASSERT_EQ(compressed.size(), plain.size());
    // Without this, a fixture that yields no payloads would pass with nothing compared.
    ASSERT_FALSE(compressed.empty());
    for (size_t i = 0; i < compressed.size(); ++i) {
      ASSERT_GT(compressed[i].size(), 4u);
      // The coded block starts after the first four bytes of the payload. The check above makes
      // sure that at least one byte is left.
      const Decoded back = decompressor.Expand(Bytes(compressed[i].begin() + 4, compressed[i].end()));
      ASSERT_EQ(back.status, WQLOSSLESS_OK);
      EXPECT_EQ(back.bytes, plain[i]);
    }
  }
}

TEST(MusicMethod, TheZstdFlagWritesWhatTheWriterWroteBefore) {
  WQMD_CORPUS_OR_SKIP(files);
  for (const Fixture& fixture : kFixtures) {
    SCOPED_TRACE(fixture.name);
    const Bytes smf = wqmd::test::ReadFileBytes(std::string(wqmd::test::kCorpusDir) + "/" + fixture.name + ".mid");
    ASSERT_FALSE(smf.empty());
    Bytes out(WqMDMidToKruBound(static_cast<uint32_t>(smf.size())));
    uint32_t written = 0;
    ASSERT_EQ(WqMDMidToKru(smf.data(), static_cast<uint32_t>(smf.size()), WQMD_WRITE_ZSTD, out.data(),
                           static_cast<uint32_t>(out.size()), &written, nullptr),
              WQMD_OK);
    out.resize(written);
    // The streams are compared byte for byte, so a zstd library that codes the same data
    // differently fails here too.
    EXPECT_EQ(out, fixture.compressed);
  }
}

TEST(MusicMethod, EveryCorpusBlockTakesItAndRoundTrips) {
  WQMD_CORPUS_OR_SKIP(files);
  Decompressor decompressor;
  uint64_t musicBytes = 0;
  uint64_t zstdBytes = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    wqmd::KruWriterOptions options;
    // Uncompressed payloads are the plain block data, which is what the methods take as input.
    options.compressed = false;
    for (const Bytes& block : wqmd::test::MusicPayloads(wqmd::test::KruStreamFromSmf(wqmd::test::ReadFileBytes(path), options))) {
      Bytes best;
      Bytes zstd;
      ASSERT_EQ(CompressWith(WQLOSSLESS_METHOD_BEST, block, &best), WQLOSSLESS_OK);
      ASSERT_EQ(CompressWith(WQLOSSLESS_METHOD_ZSTD, block, &zstd), WQLOSSLESS_OK);
      EXPECT_TRUE(IsMusicBlock(best));
      EXPECT_EQ(decompressor.Expand(best).bytes, block);
      musicBytes += best.size();
      zstdBytes += zstd.size();
    }
  }
  std::printf("music method %llu bytes, zstd %llu\n", static_cast<unsigned long long>(musicBytes),
              static_cast<unsigned long long>(zstdBytes));
  // In whole numbers, music must take less than three quarters of the zstd size: 740 against 1000
  // passes (2960 < 3000), 750 does not. Only the totals count, so a single block may do worse, and
  // a corpus without blocks fails because 0 is not below 0.
  EXPECT_LT(musicBytes * 4, zstdBytes * 3);
}

}  // namespace
