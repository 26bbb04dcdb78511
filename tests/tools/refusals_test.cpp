// The host refuses what it cannot do faithfully, and on request does it
// anyway with a warning: to-mid of a damaged stream (--salvage), encode of a
// file whose timing the stream cannot keep within 1 ms (--inexact).
#include <string>
#include <vector>

#include "cli_runner.h"
#include "support/kru_builder.h"
#include "wqmd.h"
#include "wqmd_ext.h"

namespace wqmd::test {
namespace {

TEST_F(CliTest, ToMidRefusesADamagedStreamAndSalvagesOnRequest) {
  const Bytes eleven = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // no message holds 11 bytes
  const Bytes first = MusicRecord(Concat({HeaderSubBlock(96, 120), EventsSubBlock({Event(1, NoteOn(0, 60, 100))})}));
  const Bytes off = MusicRecord(EventsSubBlock({Event(2, NoteOff(0, 60))}));
  const std::string at = std::to_string(8 + first.size());  // the second record
  const struct {
    const char* name;
    Bytes stream;
    const char* says;
  } cases[] = {
      {"bad-event.kru",
       Concat({FileHeader(), first, MusicRecord(EventsSubBlock({Event(2, NoteOff(0, 60)), Event(0, eleven)})),
               ShortRecord(11)}),
       "1 event sub-block cut short by an event that does not parse"},
      {"cut.kru", Concat({FileHeader(), first, Bytes(off.begin(), off.end() - 1)}),
       "its last 8 bytes are an incomplete record"},
      {"bad-kind.kru", Concat({FileHeader(), first, MusicRecord(SubBlock(7, {0})), off, ShortRecord(11)}),
       "2 music records from the first one the decoder refuses"},
  };
  const std::string out = Path("damaged.mid").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path(c.name), c.stream);
    RunResult refused = Run({"to-mid", Path(c.name).string(), "-o", out});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("damaged at byte " + at), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("(WQMD_ERR_CORRUPT)"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(out));

    RunResult salvaged = Run({"to-mid", Path(c.name).string(), "-o", out, "--salvage"});
    EXPECT_EQ(salvaged.code, 0) << salvaged.err;
    EXPECT_NE(salvaged.err.find("warning: "), std::string::npos) << salvaged.err;
    EXPECT_NE(salvaged.err.find("damaged at byte " + at), std::string::npos) << salvaged.err;
    // What can be read is what the library's own conversion writes.
    Bytes expected(1000);
    uint32_t size = 0;
    ASSERT_EQ(WqMDStartUp(), WQMD_OK);
    ASSERT_EQ(WqMDKruToMidChecked(c.stream.data(), static_cast<uint32_t>(c.stream.size()), WQMD_CONVERT_SALVAGE,
                                  expected.data(), 1000, &size, nullptr, nullptr),
              WQMD_OK);
    WqMDShutDown();
    expected.resize(size);
    EXPECT_EQ(ReadFileBytes(out), expected);
    fs::remove(out);
  }
}

}  // namespace
}  // namespace wqmd::test
