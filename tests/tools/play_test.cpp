// wqmd play run as a program, on the real timer with the recording sink:
// files, standard input, a slow link, start offsets, the dropped events'
// account and the stop signals.
#include "cli_runner.h"
#include "support/kru_builder.h"

namespace wqmd::test {
namespace {

using HostPlayTest = CliTest;

// Makes one short tune available both as a .mid and as an encoded .kru, then plays it in several
// ways. The encode is an ASSERT because the later runs need its output. Seeing "output: record"
// shows that a play went to the recording sink and not to a real MIDI port.
TEST_F(HostPlayTest, PlaysFilesAndStandardInputOnTheMapperOutput) {
  WriteBytes(Path("short.mid"), ShortMidi());
  const std::string kru = Path("short.kru").string();
  ASSERT_EQ(Run({"encode", Path("short.mid").string(), "-o", kru}).code, 0);

  const std::vector<std::vector<std::string>> plays = {
      {"play", kru},
      {"play", Path("short.mid").string(), "--backlog", "200"},
      {"play", kru, "--from", "500", "--repeat", "2"},
      {"play", kru, "--rate", "400"},
  };
  for (const auto& args : plays) {
    RunResult result = Run(args);
    EXPECT_EQ(result.code, 0) << args.back() << " " << result.err;
    EXPECT_NE(result.err.find("output: record"), std::string::npos) << result.err;
  }
  // The second argument of Run names the file that becomes standard input, so "-" reads the same
  // bytes that the path gave above.
  RunResult piped = Run({"play", "-"}, kru);
  EXPECT_EQ(piped.code, 0) << piped.err;
  // The tune lasts 1 s, so an offset of 60000 ms lies past its end and the command fails. The 500
  // ms used above lies inside it and succeeds.
  RunResult beyond = Run({"play", kru, "--from", "60000"});
  EXPECT_EQ(beyond.code, 1);
  EXPECT_NE(beyond.err.find("(WQMD_ST_END_OF_STREAM)"), std::string::npos) << beyond.err;
}

TEST_F(HostPlayTest, PlaysSeveralFilesInTurn) {
  WriteBytes(Path("one.mid"), ShortMidi());
  // 96 ticks are one quarter note, 0.5 s at the default tempo, so this file's total of 0:00.500
  // can be told from the 0:01.000 of one.mid.
  WriteBytes(Path("half.mid"), OneTrackMidi({{0, {0x90, 0x45, 0x40}}, {96, {0x80, 0x45, 0x40}}}));
  // The unreadable file stands in the middle: the total of the last file shows that play goes on
  // after the failure, while the exit code still reports it.
  RunResult both = Run({"play", Path("one.mid").string(), Path("missing.mid").string(), Path("half.mid").string()});
  EXPECT_EQ(both.code, 1) << "one of them could not be read";
  EXPECT_NE(both.err.find("cannot read"), std::string::npos) << both.err;
  EXPECT_NE(both.err.find("/ 0:01.000"), std::string::npos) << both.err;
  EXPECT_NE(both.err.find("/ 0:00.500"), std::string::npos) << both.err;
  // Equal first and last positions mean that the line is not printed a second time for the second
  // file.
  EXPECT_EQ(both.err.find("output: record"), both.err.rfind("output: record")) << "the output is chosen once";
}

TEST_F(HostPlayTest, ACutShortLastRecordIsLeftOutFromAFileAsFromStandardInput) {
  WriteBytes(Path("whole.mid"), ShortMidi());
  ASSERT_EQ(Run({"encode", Path("whole.mid").string(), "-o", Path("whole.kru").string()}).code, 0);
  Bytes cut = ReadFileBytes(Path("whole.kru").string());
  // The first two bytes are the record's length, low byte first, and they count towards the 4
  // bytes that the message reports.
  cut.insert(cut.end(), {0x10, 0x00, 0x3E, 0x01});  // a record of 16 bytes, 2 of them there
  WriteBytes(Path("cut.kru"), cut);
  // The same bytes are given once by path, with an empty standard input, and once through "-", so
  // both ways of reading must handle the tail alike.
  for (const auto& [args, input] : {std::pair{std::vector<std::string>{"play", Path("cut.kru").string()},
                                              std::string("/dev/null")},
                                    std::pair{std::vector<std::string>{"play", "-"}, Path("cut.kru").string()}}) {
    SCOPED_TRACE(args.back());
    RunResult result = Run(args, input);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("the last 4 bytes are an incomplete record and are not played"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("/ 0:01.000"), std::string::npos) << "the complete records play: " << result.err;
    EXPECT_NE(result.err.find("the stream was cut short: stream is corrupt (WQMD_ERR_CORRUPT)"), std::string::npos)
        << result.err;
  }
  // Without a complete record there is nothing to play, and no output opens.
  WriteBytes(Path("nothing.kru"), Concat({FileHeader(), {0x10, 0x00, 0x3E, 0x01}}));
  RunResult nothing = Run({"play", Path("nothing.kru").string()});
  EXPECT_EQ(nothing.code, 1);
  EXPECT_NE(nothing.err.find("holds no complete record"), std::string::npos) << nothing.err;
  EXPECT_EQ(nothing.err.find("output:"), std::string::npos) << nothing.err;
}

TEST_F(HostPlayTest, ABreakShowsThatThePlayWaitsForData) {
  // Five records of half a second each, arriving one a second.
  Bytes stream = FileHeader();
  // Only the first record carries the header sub-block. Its 96 ticks per quarter at 120 beats a
  // minute make each note of 96 ticks last 0.5 s.
  for (int i = 0; i < 5; ++i) {
    Bytes block = i == 0 ? HeaderSubBlock(96, 120) : Bytes();
    block = Concat({block, EventsSubBlock({Event(0, NoteOn(0, 60, 64)), Event(96, NoteOff(0, 60))})});
    stream = Concat({stream, MusicRecord(block)});
  }
  stream = Concat({stream, ShortRecord(11)});
  WriteBytes(Path("slow.kru"), stream);
  // The rate is in bytes per second. Leaving out the 8 bytes of file header and dividing by the
  // five records lets about one record through each second, half as fast as it plays, so the play
  // must run dry.
  const auto perSecond = std::to_string((stream.size() - 8) / 5);
  RunResult result =
      Run({"play", Path("slow.kru").string(), "--rate", perSecond, "--backlog", "100"}, "/dev/null", "waiting for");
  // 130 is 128 plus SIGINT's number 2: Run interrupts the play once "waiting for" appears in its
  // output.
  EXPECT_EQ(result.code, 130) << result.err;
  EXPECT_NE(result.err.find("waiting for data"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("received "), std::string::npos) << result.err;
}

TEST_F(HostPlayTest, ListsOutputsAndNamesThePortOptionInErrors) {
  RunResult listed = Run({"play", "-l"});
  EXPECT_EQ(listed.code, 0);
  // rfind with position 0 can match only at the very start, so the heading has to be the first
  // thing printed.
  EXPECT_EQ(listed.out.rfind(" Port    Client name                      Port name\n", 0), 0u) << listed.out;
  EXPECT_NE(listed.out.find(" record  Recording sink"), std::string::npos) << listed.out;

  WriteBytes(Path("port.mid"), ShortMidi());
  RunResult missing = Run({"play", Path("port.mid").string(), "-p", "no-such-client,also-not"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("-p no-such-client,also-not: "), std::string::npos) << missing.err;
  // The port came from -p, so the error has to quote that option and must not mention
  // WQMD_MIDI_OUT.
  EXPECT_EQ(missing.err.find("WQMD_MIDI_OUT"), std::string::npos) << missing.err;
}

TEST_F(HostPlayTest, AStopSignalEndsThePlayWithItsExitStatusAndALastLine) {
  TUNE_OR_SKIP(tune);
  // Stopped once the play shows its first position: 128 and the signal's
  // number, as the help says.
  for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    SCOPED_TRACE(signal);
    RunResult result = Run({"play", tune}, "/dev/null", "playing ", {}, signal);
    // No terminating signal is recorded, so the program handled the signal and exited by itself.
    // The code alone would not show this, as shells report a killed process with the same 128 + n.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.code, code) << result.err;
    EXPECT_NE(result.err.find("stopped at "), std::string::npos) << result.err;
  }
}

// Meta events are dropped from every ordinary .mid, and said with --verbose
// only; dropped music (long SysEx) is always said.
TEST_F(HostPlayTest, DroppedMetaEventsAreSaidWithVerboseDroppedMusicAlways) {
  // In a MIDI file a length follows 0xF0: the 12 counts the 11 data bytes and the closing 0xF7.
  Bytes sysex = {0xF0, 12};
  for (uint8_t i = 1; i <= 11; ++i) sysex.push_back(i);
  sysex.push_back(0xF7);
  WriteBytes(Path("meta.mid"), ShortMidi());
  WriteBytes(Path("sysex.mid"),
             OneTrackMidi({{0, sysex}, {0, {0x90, 0x3C, 0x64}}, {96, {0x80, 0x3C, 0x40}}}));
  for (const char* command : {"play", "encode"}) {
    for (const bool verbose : {false, true}) {
      for (const char* name : {"meta.mid", "sysex.mid"}) {
        SCOPED_TRACE(std::string(command) + " " + name + (verbose ? " --verbose" : ""));
        std::vector<std::string> args = {command, Path(name).string()};
        // The encode runs all write the same dropped.kru, so -f lets the later ones replace it.
        if (std::string(command) == "encode") args.insert(args.end(), {"-o", Path("dropped.kru").string(), "-f"});
        if (verbose) args.push_back("--verbose");
        RunResult result = Run(args);
        EXPECT_EQ(result.code, 0) << result.err;
        // Both streams are searched together, so the test does not depend on which of them a
        // command uses for the account.
        const std::string said = result.out + result.err;
        // Comparing with the flag checks both directions: the words must appear with --verbose and
        // be absent without it. This holds for sysex.mid too, since every track ends with a meta
        // event.
        EXPECT_EQ(said.find("meta events") != std::string::npos, verbose) << said;
        EXPECT_EQ(said.find("SysEx") != std::string::npos, std::string(name) == "sysex.mid") << said;
      }
    }
  }
}

// --from is for the first file; a shorter one after it plays from its start.
TEST_F(HostPlayTest, FromAppliesToTheFirstFile) {
  // 384 ticks are four quarters, or 2 s, so 1500 ms falls inside this file but past the end of the
  // 1 s one.mid. If the offset were applied to both, the second would fail as in the 60000 ms case
  // above.
  WriteBytes(Path("two.mid"), OneTrackMidi({{0, {0x90, 0x3C, 0x64}}, {384, {0x80, 0x3C, 0x40}}}));
  WriteBytes(Path("one.mid"), ShortMidi());
  RunResult result = Run({"play", Path("two.mid").string(), Path("one.mid").string(), "--from", "1500"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_NE(result.err.find("/ 0:01.000"), std::string::npos) << "the second file played: " << result.err;
}

}  // namespace
}  // namespace wqmd::test
