// Thousands of random, mutated and truncated blocks and streams: whatever
// the bytes, the decoders answer with a status and stay inside the memory
// they were given (the address sanitizer build checks the latter).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "format/decoder.h"
#include "format/framing.h"
#include "format_fixture.h"

namespace wqmd::test {
namespace {

constexpr uint32_t kRounds = 3000;

// A valid plain stream to mutate: header, music with tempo changes, long
// deltas and all message kinds, records of other types, the end.
Bytes ValidStream() {
  return StreamOf({
      MusicRecord(Concat({HeaderSubBlock(96, 140), BeatsSubBlock(40, 3),
                          EventsSubBlock({Event(200000, Control(1, 7, 0)), Event(1, {0xE2, 0x00, 0x40}),
                                          Event(0, {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9})})})),
      LongRecord(9, Bytes(30, 0x77)),
      EmptyRecord(),
      MusicRecord(Concat({HeaderSubBlock(480, 60), BeatsSubBlock(63, 9), EndSubBlock()})),
  });
}

Bytes Mutate(const Bytes& valid, std::mt19937& rng) {
  Bytes out = valid;
  switch (rng() % 4) {
    case 0:  // random bytes
      out.assign(rng() % 600, 0);
      for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
      break;
    case 1:  // a few bytes changed
      for (uint32_t n = 1 + rng() % 8; n > 0; --n) out[rng() % out.size()] = static_cast<uint8_t>(rng());
      break;
    case 2:  // cut short
      out.resize(rng() % out.size());
      break;
    default:  // changed and cut
      out[8 + rng() % (out.size() - 8)] ^= static_cast<uint8_t>(1u << (rng() % 8));
      out.resize(out.size() - rng() % 40);
      break;
  }
  return out;
}

// A block of exactly the data area whose last sub-block claims 256 bytes:
// the work area ends 2 bytes later, so a decoder that looked into that
// sub-block would read past it.
TEST(DecoderRobustness, SubBlockAtTheEndOfTheDataArea) {
  Bytes block;
  while (block.size() < kSubBlockDataSize - 2) block = Concat({block, SubBlock(1)});
  block = Concat({block, {0xFF, 0x02}});
  ASSERT_EQ(block.size(), kSubBlockDataSize);
  std::vector<uint8_t> work(kDecoderWorkAreaSize);
  MusicDecoder decoder;
  DecoderInit(&decoder, work.data());
  uint32_t delay;
  uint8_t message[4];
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(DecoderNextEvent(&decoder, block.data(), static_cast<uint32_t>(block.size()), &delay, message),
              WQMD_ERR_CORRUPT);
  }
  uint32_t ticks, length, position = 0;
  uint8_t parsed[10];
  ASSERT_EQ(DecoderNextSubBlock(&decoder), WQMD_ST_NEED_BLOCK);
  EXPECT_EQ(ParseEvent(decoder.subBlock, decoder.subBlockLength, &position, &ticks, parsed, &length), WQMD_ERR_CORRUPT);
}

// The block the decoder sees: its bytes in a buffer of exactly that size,
// so that a read past the end is caught.
void DecodeBlock(const Bytes& bytes) {
  std::vector<uint8_t> work(kDecoderWorkAreaSize);
  MusicDecoder decoder;
  DecoderInit(&decoder, work.data());
  std::vector<uint8_t> block(bytes);
  uint32_t delay = 0;
  uint8_t message[4];
  for (int i = 0; i < 2000; ++i) {
    const uint32_t status = DecoderNextEvent(&decoder, block.data(), static_cast<uint32_t>(block.size()), &delay, message);
    if (status != WQMD_OK && status != WQMD_ST_NEED_BLOCK) break;
  }
  DecoderDestroy(&decoder);

  DecoderInit(&decoder, work.data());
  uint32_t ms = 0;
  for (int i = 0; i < 3; ++i) DecoderMeasureBlock(&decoder, block.data(), static_cast<uint32_t>(block.size()), &ms);
  DecoderDestroy(&decoder);
}

TEST(DecoderRobustness, RandomAndMutatedBlocks) {
  std::mt19937 rng(20261222);
  const Bytes valid = ValidStream();
  const Bytes validBlock(valid.begin() + 11, valid.begin() + 11 + valid[8] + valid[9] * 128 - 1);
  for (uint32_t round = 0; round < kRounds; ++round) {
    Bytes block = Mutate(validBlock, rng);
    if (!block.empty() && block[0] == 0 && block.size() > 1 && block[1] == 4) block[1] = 5;  // keep it plain
    DecodeBlock(block);
  }
}

using StreamRobustness = FormatTest;

// The valid stream with its music blocks compressed.
Bytes CompressedStream() {
  const Bytes plain = ValidStream();
  Bytes out = FileHeader();
  RecordCursor cursor;
  CursorInit(&cursor, plain.data(), static_cast<uint32_t>(plain.size()), 0);
  const uint8_t* payload;
  uint32_t type, length;
  while (CursorNextRecord(&cursor, &payload, &type, &length) == 0) {
    const Bytes content = payload ? Bytes(payload, payload + length) : Bytes{};
    out = Concat({out, type == WQMD_REC_MUSIC ? MusicRecord(CompressedBlock(content)) : LongRecord(type, content)});
  }
  return out;
}

TEST_F(StreamRobustness, RandomAndMutatedStreams) {
  std::mt19937 rng(7);
  const Bytes plain = ValidStream();
  const Bytes compressed = CompressedStream();
  uint32_t okCount = 0;
  for (uint32_t round = 0; round < kRounds; ++round) {
    const Bytes stream = Mutate(round % 2 ? compressed : plain, rng);
    const std::vector<uint8_t> exact(stream);
    uint32_t ms = 0;
    if (WqMDGetStreamInfo(exact.data(), static_cast<uint32_t>(exact.size()), &ms) == WQMD_OK) ++okCount;

    // The Raw handle is fed in random pieces, the host passing the
    // unconsumed tail again, as a host would.
    WqMDRawHandle handle = nullptr;
    const WqMDRawOpenRecord record{8, static_cast<uint32_t>(rng() % 2000)};
    ASSERT_EQ(WqMDRawOpen(&handle, &record), WQMD_OK);
    Bytes pending;
    size_t offset = 0;
    MidiEvent events[16];
    while (offset < exact.size()) {
      const size_t piece = 1 + rng() % 300;
      const size_t end = std::min(exact.size(), offset + piece);
      pending.insert(pending.end(), exact.begin() + offset, exact.begin() + end);
      offset = end;
      const std::vector<uint8_t> call(pending);
      uint32_t count = 0, consumed = 0;
      const uint32_t status = WqMDRawDecode(handle, call.data(), static_cast<uint32_t>(call.size()), events,
                                            static_cast<uint32_t>(1 + rng() % 16), &count, &consumed);
      if (status != WQMD_OK) break;
      ASSERT_LE(consumed, call.size());
      pending.erase(pending.begin(), pending.begin() + consumed);
    }
    WqMDRawClose(handle);
  }
  EXPECT_GT(okCount, 0u);  // some mutations leave a measurable stream
}

}  // namespace
}  // namespace wqmd::test
