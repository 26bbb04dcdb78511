/*
 * Feeds channel messages to the decoder's cache, either by decoding a block or by calling
 * CacheEvent directly, and checks the list of messages that a replay makes from it. The cache and
 * the replay list both live in the work area that the fixture owns and DecoderInit hands to the
 * decoder. A replay is started between two events: the decoder then gives out the list first and
 * goes on with the music where it stopped.
 */
#include "format/channel_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "format/decoder.h"
#include "support/kru_builder.h"
#include "wqmd.h"

namespace wqmd {
namespace {

using test::Bytes;
using test::Concat;

class ChannelCacheTest : public ::testing::Test {
 protected:
  // The decoder keeps pointers into work_, so the vector must not be resized after this. The 0xEE
  // fill shows which bytes have been written.
  ChannelCacheTest() : work_(kDecoderWorkAreaSize, 0xEE) { DecoderInit(&decoder_, work_.data()); }

  // Decodes every event of a block (so the cache records them), then
  // replays and returns the replayed messages, each as its 3 bytes.
  std::vector<Bytes> DecodeThenReplay(const std::vector<Bytes>& events) {
    Bytes all;
    for (const Bytes& e : events) all = Concat({all, test::Event(0, e)});
    // The closing note on marks the end of the replay: notes are not cached, so a status of 0x90
    // can only come from the music.
    const Bytes music = Concat({test::SubBlock(2, all), test::EventsSubBlock({test::Event(3, test::NoteOn(0, 1, 2))})});
    uint32_t delay;
    uint8_t message[4];
    for (size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(DecoderNextEvent(&decoder_, music.data(), static_cast<uint32_t>(music.size()), &delay, message), WQMD_OK);
    }
    StartReplay(&decoder_);
    std::vector<Bytes> replayed;
    for (;;) {
      EXPECT_EQ(DecoderNextEvent(&decoder_, music.data(), static_cast<uint32_t>(music.size()), &delay, message), WQMD_OK);
      if (message[0] == 0x90) break;  // decoding went on with the music
      EXPECT_EQ(delay, 0u);
      EXPECT_EQ(message[3], 0);
      replayed.push_back(Bytes(message, message + 3));
      // A full cache gives 16 x 132 = 2112 messages, so this limit stops only a replay that never
      // gets back to the music.
      if (replayed.size() > 3000) break;
    }
    // The note's own 3 ticks at the default clock are 12.5 ms, given as 12. The replayed messages
    // have used up none of that time.
    EXPECT_EQ(delay, 12u);
    EXPECT_EQ(decoder_.replayPending, 0u);
    return replayed;
  }

  std::vector<uint8_t> work_;
  MusicDecoder decoder_;
};

TEST_F(ChannelCacheTest, NothingRecordedReplaysNothing) {
  EXPECT_EQ(DecodeThenReplay({}), std::vector<Bytes>{});
  EXPECT_EQ(decoder_.replayLength, 0u);
}

TEST_F(ChannelCacheTest, ReplayOrderAndContent) {
  const std::vector<Bytes> replayed = DecodeThenReplay({
      test::Program(3, 5),
      test::Control(3, 7, 100),
      {0xA0, 60, 10},
      {0xA0, 62, 20},            // only the latest key pressure of a channel survives
      test::Control(0, 64, 0),   // value 0 is replayed
      test::Control(0, 1, 30),
      {0xE5, 0x00, 0x40},
      {0xD5, 0x30},
      test::NoteOn(1, 60, 100),  // notes are neither recorded nor replayed
      {0xF8},
      test::Control(0, 1, 31),   // a later value overwrites
  });
  // The list follows the status byte and then the controller number, not the order of arrival: the
  // program change came first and is replayed fifth. Two-byte messages get a 0 as their third
  // byte.
  EXPECT_EQ(replayed, (std::vector<Bytes>{
                          {0xA0, 62, 20},
                          {0xB0, 1, 31},
                          {0xB0, 64, 0},
                          {0xB3, 7, 100},
                          {0xC3, 5, 0},
                          {0xD5, 0x30, 0},
                          {0xE5, 0x00, 0x40},
                      }));
}

// Each channel can hold one key pressure, 128 controllers, a program, a channel pressure and a
// pitch bend. That makes 132 messages of 3 bytes, and 6336 bytes for 16 channels.
TEST_F(ChannelCacheTest, FullCacheFitsTheReplayList) {
  for (uint32_t ch = 0; ch < 16; ++ch) {
    const uint8_t a[4] = {static_cast<uint8_t>(0xA0 | ch), 1, 2, 0};
    EXPECT_EQ(CacheEvent(&decoder_, a), WQMD_OK);
    for (uint8_t n = 0; n < 128; ++n) {
      const uint8_t b[4] = {static_cast<uint8_t>(0xB0 | ch), n, 0x7F, 0};
      CacheEvent(&decoder_, b);
    }
    for (uint8_t status : {0xC0, 0xD0, 0xE0}) {
      const uint8_t m[4] = {static_cast<uint8_t>(status | ch), 3, 4, 0};
      CacheEvent(&decoder_, m);
    }
  }
  const uint8_t note[4] = {0x90, 1, 1, 0};
  EXPECT_EQ(CacheEvent(&decoder_, note), WQMD_ERR_BAD_EVENT);
  StartReplay(&decoder_);
  EXPECT_EQ(decoder_.replayLength, kReplayListCapacity);
  EXPECT_EQ(decoder_.replayIndex, 0u);
  EXPECT_EQ(decoder_.replayPending, 1u);
  EXPECT_EQ(work_[kSubBlockDataOffset], 0xEE);  // the sub-block data area is untouched
  // The last channel ends with its pitch bend.
  const uint8_t* end = decoder_.replayList + kReplayListCapacity;
  EXPECT_EQ(Bytes(end - 3, end), (Bytes{0xEF, 3, 4}));
}

TEST_F(ChannelCacheTest, ReinitEmptiesTheCache) {
  const uint8_t m[4] = {0xC2, 7, 0, 0};
  CacheEvent(&decoder_, m);
  // The work area is the same one as before, so the program change would be replayed if
  // DecoderInit did not clear it.
  DecoderInit(&decoder_, work_.data());
  BuildReplay(&decoder_);
  EXPECT_EQ(decoder_.replayLength, 0u);
}

}  // namespace
}  // namespace wqmd
