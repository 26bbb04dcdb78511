// The check of a whole Kru file: header, records by type, compression, and
// a last record cut short.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/kru_builder.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::test {
namespace {

// The calls take 32-bit lengths while a vector counts in size_t, so the narrowing is spelled out
// once here.
uint32_t Size(const Bytes& bytes) { return static_cast<uint32_t>(bytes.size()); }

TEST(CheckKru, SaysWhatTheHeaderAndTheRecordsAre) {
  // Kept apart from the stream because the cut below needs this record's own size.
  const Bytes music = MusicRecord({0x06, 0x01, 0x02, 0x60, 0x00, 0x03, 0x78, 0x00, 0x00, 0x03});
  const Bytes stream = Concat({FileHeader(4), music, EmptyRecord(), LongRecord(7, {1, 2}), ShortRecord(11)});
  WqMDKruCheck check{};
  ASSERT_EQ(WqMDCheckKru(stream.data(), Size(stream), &check), WQMD_OK);
  EXPECT_EQ(check.isKru, 1u);
  EXPECT_EQ(check.version, 4u);
  EXPECT_EQ(check.hasMusic, 1u);
  EXPECT_EQ(check.compressed, 0u);
  EXPECT_EQ(check.recordsByType[WQMD_REC_MUSIC], 1u);
  EXPECT_EQ(check.recordsByType[WQMD_REC_END], 1u);
  EXPECT_EQ(check.recordsByType[7], 1u);
  EXPECT_EQ(check.emptyRecords, 1u);
  // Here the rest of the stream after the 8-byte file header is whole records, so recordBytes is
  // the full size less 8 and nothing trails.
  EXPECT_EQ(check.recordBytes, Size(stream) - 8);
  EXPECT_EQ(check.trailingBytes, 0u);

  // Cut inside the music record: the record is not counted, its bytes are trailing.
  const Bytes cut(stream.begin(), stream.begin() + 8 + static_cast<long>(music.size()) - 1);
  // A cut-off tail is reported, not refused: the status stays WQMD_OK. The same check record is
  // passed again, so its old counts must be replaced; hasMusic has to go from 1 back to 0.
  ASSERT_EQ(WqMDCheckKru(cut.data(), Size(cut), &check), WQMD_OK);
  EXPECT_EQ(check.recordsByType[WQMD_REC_MUSIC], 0u);
  EXPECT_EQ(check.hasMusic, 0u);
  EXPECT_EQ(check.trailingBytes, music.size() - 1);

  const Bytes compressed = Concat({FileHeader(), MusicRecord({0x00, 0x04, 0x02, 0x00, 9})});
  ASSERT_EQ(WqMDCheckKru(compressed.data(), Size(compressed), &check), WQMD_OK);
  EXPECT_EQ(check.compressed, 1u);
}

// A refusal still fills the record, so a caller can tell why: version 5 is reported for a Kru
// header of another version, and looksLikeSmf is 1 for the MIDI file.
TEST(CheckKru, RefusesWhatIsNotAKruFile) {
  const struct {
    const char* name;
    Bytes bytes;
    uint32_t looksLikeSmf;
    uint32_t version;
  } cases[] = {
      {"a Standard MIDI File", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, 1, 0},
      {"another version", FileHeader(5), 0, 5},
      {"shorter than the header", {'W', 'Q', 3}, 0, 0},
      {"nothing", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WqMDKruCheck check{};
    EXPECT_EQ(WqMDCheckKru(c.bytes.data(), Size(c.bytes), &check), WQMD_ERR_BAD_PARAM);
    EXPECT_EQ(check.isKru, 0u);
    EXPECT_EQ(check.looksLikeSmf, c.looksLikeSmf);
    EXPECT_EQ(check.version, c.version);
  }
  // The header is a good one, so the null result pointer alone causes the refusal.
  const Bytes header = FileHeader();
  EXPECT_EQ(WqMDCheckKru(header.data(), Size(header), nullptr), WQMD_ERR_BAD_PARAM);
  WqMDKruCheck check{};
  EXPECT_EQ(WqMDCheckKru(nullptr, 8, &check), WQMD_ERR_BAD_PARAM);
}

}  // namespace
}  // namespace wqmd::test
