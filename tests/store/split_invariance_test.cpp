// Whatever the split of a stream into calls, the store ends up with the same
// records, the same playing time and the same events; and no byte sequence
// in any split crashes the input or changes what is stored already.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/reader.h"
#include "store_fixture.h"
#include "wqlossless.h"
#include "support/corpus.h"

namespace wqmd::test {
namespace {

struct Played {
  uint32_t delay;
  uint32_t message;
  bool operator==(const Played&) const = default;
};

struct Outcome {
  uint32_t storedMs = 0;
  uint32_t storedBytes = 0;
  Bytes stored;  // every block's filled part, back to back
  std::vector<Played> events;
  uint32_t endStatus = 0;
};

Bytes StoredBytes(const StreamRecord& stream) {
  Bytes out;
  for (uint32_t i = 0; i < stream.blockCount; ++i) {
    const SegmentBlock& block = stream.blocks[i];
    out.insert(out.end(), block.blockData, block.blockData + block.blockUsed);
  }
  return out;
}

// Hands the stream in as a host does: each call gets the tail it left over
// last time followed by the next piece, in a buffer of exactly that size.
uint32_t FeedInPieces(uint32_t id, const Bytes& stream, const std::vector<uint32_t>& pieces) {
  Bytes pending;
  size_t at = 0;
  for (size_t i = 0; at < stream.size(); ++i) {
    size_t take = std::min<size_t>(pieces[i % pieces.size()], stream.size() - at);
    pending.insert(pending.end(), stream.begin() + at, stream.begin() + at + take);
    at += take;
    Bytes call(pending);
    uint32_t consumed = 0;
    uint32_t status = WqMDInputStream(id, call.data(), Size(call), &consumed);
    if (status != WQMD_OK) return status;
    if (consumed > call.size()) return ~0u;
    pending.erase(pending.begin(), pending.begin() + consumed);
  }
  return WQMD_OK;
}

class SplitInvarianceTest : public StoreTest {
 protected:
  Outcome Store(const Bytes& stream, const std::vector<uint32_t>& pieces) {
    Outcome outcome;
    uint32_t id = Open();
    EXPECT_EQ(FeedInPieces(id, stream, pieces), WQMD_OK);
    EXPECT_EQ(WqMDSetEOFMark(id), WQMD_OK);
    const StreamRecord& record = Stream(id);
    outcome.storedMs = record.storedMs;
    outcome.storedBytes = record.storedBytes;
    outcome.stored = StoredBytes(record);

    StreamReader reader{};
    EXPECT_EQ(ReaderOpen(&engine->streams, id, &reader), WQMD_OK);
    MidiEvent event{};
    uint32_t status;
    while ((status = ReaderNextEvent(&engine->streams, &reader, &event)) == WQMD_OK) {
      outcome.events.push_back({event.delay, event.message});
    }
    outcome.endStatus = status;
    ReaderClose(&engine->streams, &reader);
    EXPECT_EQ(WqMDClose(id), WQMD_OK);
    return outcome;
  }

  void ExpectSameWhateverTheSplit(const std::string& name, const Bytes& stream) {
    SCOPED_TRACE(name);
    Outcome whole = Store(stream, {Size(stream)});
    EXPECT_EQ(whole.endStatus, WQMD_ST_END_OF_STREAM);
    EXPECT_FALSE(whole.events.empty());
    std::mt19937 random(20261222);
    std::vector<std::vector<uint32_t>> splits = {{1}, {5, 3}, {1024}};
    for (int i = 0; i < 3; ++i) {
      std::vector<uint32_t> pieces;
      uint32_t largest = i == 0 ? 16 : i == 1 ? 700 : 40000;
      for (int k = 0; k < 257; ++k) pieces.push_back(std::uniform_int_distribution<uint32_t>(1, largest)(random));
      splits.push_back(pieces);
    }
    for (const std::vector<uint32_t>& pieces : splits) {
      // Byte-at-a-time feeding of a large stream is quadratic; skip it there.
      if (pieces.size() == 1 && pieces[0] == 1 && stream.size() > 200000) continue;
      SCOPED_TRACE(pieces[0]);
      Outcome split = Store(stream, pieces);
      EXPECT_EQ(split.storedMs, whole.storedMs);
      EXPECT_EQ(split.storedBytes, whole.storedBytes);
      EXPECT_TRUE(split.stored == whole.stored);
      EXPECT_EQ(split.endStatus, whole.endStatus);
      EXPECT_TRUE(split.events == whole.events) << split.events.size() << " events against " << whole.events.size();
    }
  }
};

// A stream of several music records with notes, tempo changes and records
// of other types between them; compressed blocks when asked.
Bytes SyntheticStream(uint32_t seed, bool compressed) {
  std::mt19937 random(seed);
  auto below = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
  Bytes stream = FileHeader();
  uint32_t records = 20 + below(30);
  for (uint32_t r = 0; r < records; ++r) {
    Bytes block;
    if (r % 7 == 3) block = Concat({block, SubBlock(1, Concat({HeaderEntry(2, 96 + below(400)), HeaderEntry(3, 40 + below(200))}))});
    uint32_t subBlocks = 1 + below(6);
    for (uint32_t k = 0; k < subBlocks; ++k) {
      Bytes events;
      for (uint32_t e = 0; e < 1 + below(30); ++e) {
        uint8_t channel = static_cast<uint8_t>(below(16));
        uint8_t key = static_cast<uint8_t>(30 + below(60));
        Bytes message = below(5) == 0 ? Control(channel, 7, static_cast<uint8_t>(below(128)))
                                      : NoteOn(channel, key, static_cast<uint8_t>(below(128)));
        events = Concat({events, Event(below(300), message)});
      }
      if (events.size() <= 255) block = Concat({block, SubBlock(2, events)});
    }
    if (r + 1 == records) block = Concat({block, EndSubBlock()});
    if (compressed) {
      Bytes packed(WqLosslessCompressBound(Size(block)));
      uint32_t length = 0;
      EXPECT_EQ(WqLosslessCompressBlock(block.data(), Size(block), packed.data(), Size(packed), &length), 0u);
      packed.resize(length);
      block = Concat({{0x00, 0x04, 0x02, 0x00}, packed});
    }
    stream = Concat({stream, MusicRecord(block)});
    if (below(3) == 0) stream = Concat({stream, LongRecord(1 + below(60), Bytes(below(700), 0x5A))});
    if (below(4) == 0) stream = Concat({stream, ShortRecord(static_cast<uint8_t>(below(60))), EmptyRecord()});
  }
  return stream;
}

TEST_F(SplitInvarianceTest, SyntheticStreams) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    ExpectSameWhateverTheSplit("plain " + std::to_string(seed), SyntheticStream(seed, false));
    ExpectSameWhateverTheSplit("compressed " + std::to_string(seed), SyntheticStream(seed, true));
  }
}

TEST_F(SplitInvarianceTest, CorpusStreams) {
  WQMD_CORPUS_OR_SKIP(files);
  for (const std::string& path : files) {
    std::string name = std::filesystem::path(path).filename().string();
    ExpectSameWhateverTheSplit(name + " compressed", CorpusKruStream(path));
    ExpectSameWhateverTheSplit(name + " plain", CorpusKruStream(path, false));
  }
}

// Random bytes after a header and some good records, in random splits: every
// call ends with a status, and what was stored before a call stays as it was.
TEST_F(SplitInvarianceTest, ArbitraryBytesNeverDisturbTheStore) {
  std::mt19937 random(4242);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    uint32_t id = Open();
    Bytes good = Concat({FileHeader(), MusicRecord(NoteSubBlock(60)), MusicRecord(NoteSubBlock(62))});
    Bytes noise(std::uniform_int_distribution<uint32_t>(1, 3000)(random));
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    // Some rounds put long record headers with music type into the noise.
    if (round % 2 == 0) {
      for (size_t at = 0; at + 3 < noise.size(); at += 97) noise[at + 2] = 62;
    }
    Bytes stream = Concat({good, noise});
    Bytes pending;
    size_t at = 0;
    while (at < stream.size()) {
      size_t take = std::min<size_t>(std::uniform_int_distribution<uint32_t>(1, 600)(random), stream.size() - at);
      pending.insert(pending.end(), stream.begin() + at, stream.begin() + at + take);
      at += take;
      Bytes before = StoredBytes(Stream(id));
      Bytes call(pending);
      uint32_t consumed = 0xDEAD;
      uint32_t status = WqMDInputStream(id, call.data(), Size(call), &consumed);
      ASSERT_LE(consumed, call.size());
      Bytes after = StoredBytes(Stream(id));
      ASSERT_GE(after.size(), before.size());
      ASSERT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
      // Past a refused record, drop a byte and go on probing the input.
      if (status != WQMD_OK && consumed == 0 && !pending.empty()) consumed = 1;
      pending.erase(pending.begin(), pending.begin() + consumed);
    }
    ASSERT_EQ(WqMDClose(id), WQMD_OK);
  }
}

}  // namespace
}  // namespace wqmd::test
