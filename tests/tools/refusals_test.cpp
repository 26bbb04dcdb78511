// The host refuses what it cannot do faithfully, and on request does it
// anyway with a warning: to-mid of a damaged stream (--salvage), encode of a
// file whose timing the stream cannot keep within 1 ms (--inexact).
#include <regex>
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

// One track: a tempo event, then pairs of note-on and note-off a delta of
// under 128 ticks apart.
Bytes NotesSmf(uint16_t division, uint32_t micros, uint8_t delta, int notes) {
  Bytes track = {0x00, 0xFF, 0x51, 0x03, static_cast<uint8_t>(micros >> 16), static_cast<uint8_t>(micros >> 8),
                 static_cast<uint8_t>(micros)};
  for (int i = 0; i < notes; ++i) track.insert(track.end(), {delta, 0x90, 0x3C, 0x64, delta, 0x80, 0x3C, 0x00});
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  const auto length = static_cast<uint32_t>(track.size());
  Bytes smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, static_cast<uint8_t>(division >> 8),
               static_cast<uint8_t>(division), 'M', 'T', 'r', 'k', static_cast<uint8_t>(length >> 24),
               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  smf.insert(smf.end(), track.begin(), track.end());
  return smf;
}

TEST_F(CliTest, EncodeRefusesAFileWhoseTimingAStreamCannotKeep) {
  const std::string out = Path("inexact.kru").string();
  const struct {
    const char* name;
    Bytes smf;
  } cases[] = {
      {"fast.mid", NotesSmf(480, 1, 100, 200)},             // 1 microsecond a quarter note
      {"slow.mid", NotesSmf(1, 0xFFFFFF, 1, 2)},            // division 1 at the slowest tempo
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(Path(c.name), c.smf);
    RunResult refused = Run({"encode", Path(c.name).string(), "-o", out});
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(std::regex_search(refused.err, std::regex("event [0-9]+ at [0-9]+:[0-9.]+ in the file would play "
                                                          "[0-9]+\\.[0-9]{3} ms off")))
        << refused.err;
    EXPECT_NE(refused.err.find("--inexact"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("(WQMD_ERR_INEXACT)"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(out));
    RunResult written = Run({"encode", Path(c.name).string(), "-o", out, "--inexact"});
    EXPECT_EQ(written.code, 0) << written.err;
    EXPECT_NE(written.err.find("warning: "), std::string::npos) << written.err;
    EXPECT_NE(written.err.find(" ms off"), std::string::npos) << written.err;
    EXPECT_TRUE(fs::exists(out));
    fs::remove(out);
    // Playing stores nothing: the file plays, with the same warning (the
    // short one: the slow one would play for a minute).
    if (std::string(c.name) != "fast.mid") continue;
    RunResult played = Run({"play", Path(c.name).string()});
    EXPECT_EQ(played.code, 0) << played.err;
    EXPECT_NE(played.err.find("warning: its timing is kept only approximately: event "), std::string::npos)
        << played.err;
  }
  // A tempo of 0 would stop time: no stream plays such a file, inexact or not.
  WriteBytes(Path("zero.mid"), NotesSmf(480, 0, 100, 2));
  RunResult zero = Run({"encode", Path("zero.mid").string(), "-o", out, "--inexact"});
  EXPECT_EQ(zero.code, 1);
  EXPECT_NE(zero.err.find("a tempo event of 0 microseconds per quarter note"), std::string::npos) << zero.err;
  EXPECT_FALSE(fs::exists(out));
  // A file whose tempo a stream keeps is written without a word of timing.
  WriteBytes(Path("steady.mid"), NotesSmf(480, 500000, 100, 20));
  RunResult steady = Run({"encode", Path("steady.mid").string(), "-o", out});
  EXPECT_EQ(steady.code, 0) << steady.err;
  EXPECT_EQ(steady.err, "");
}

}  // namespace
}  // namespace wqmd::test
