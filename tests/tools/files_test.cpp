// What the host's commands do to the files they are given: never write over
// their input, whichever path names it; a default output name that exists is
// refused unless -f; a device, a FIFO or a symlink given as the output is
// written, never replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "cli_runner.h"

namespace wqmd::test {
namespace {

class FilesTest : public CliTest {
 protected:
  void SetUp() override {
    fs::remove_all(Path("f"));
    fs::create_directories(Path("f"));
    WriteBytes(F("song.mid"), ShortMidi());
    ASSERT_EQ(Run({"encode", F("song.mid"), "-o", F("song.kru")}).code, 0);
    midi_ = Slurp(F("song.mid"));
    kru_ = Slurp(F("song.kru"));
  }
  static std::string F(const std::string& name) { return Path("f/" + name).string(); }

  std::string midi_;
  std::string kru_;
};

TEST_F(FilesTest, NoCommandWritesOverItsInput) {
  fs::create_hard_link(F("song.kru"), F("hard.kru"));
  fs::create_symlink(F("song.kru"), F("soft.kru"));
  fs::create_symlink(F("song.mid"), F("soft.mid"));
  const std::vector<std::vector<std::string>> cases = {
      {"encode", F("song.mid"), "-o", F("song.mid")},
      {"encode", F("soft.mid"), "-o", F("song.mid")},
      {"encode", F("song.mid"), "-o", F("soft.mid")},
      {"to-mid", F("song.kru"), "-o", F("song.kru")},
      {"to-mid", F("song.kru"), "-o", F("hard.kru")},
      {"to-mid", F("soft.kru"), "-o", F("song.kru")},
      {"to-mid", F("song.kru"), "-f", "-o", F("./song.kru")},
      {"render", F("song.mid"), "-o", F("song.mid")},
      {"render", F("song.kru"), "-o", F("hard.kru")},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args.back());
    RunResult result = Run(args);
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("the output would destroy it"), std::string::npos) << result.err;
  }
  // Standard input names the input too.
  RunResult piped = Run({"encode", "-", "-o", F("song.mid")}, F("song.mid"));
  EXPECT_EQ(piped.code, 1);
  EXPECT_NE(piped.err.find("the output would destroy it"), std::string::npos) << piped.err;

  EXPECT_EQ(Slurp(F("song.mid")), midi_);
  EXPECT_EQ(Slurp(F("song.kru")), kru_);
  EXPECT_TRUE(fs::is_symlink(F("soft.kru")));
  for (const auto& entry : fs::directory_iterator(Path("f"))) {
    EXPECT_EQ(entry.path().filename().string().find(".XXXXXX"), std::string::npos);
    EXPECT_EQ(entry.path().filename().string().find("song.mid."), std::string::npos) << "a temporary file left";
  }
}

TEST_F(FilesTest, ADefaultNameThatExistsIsRefusedUnlessForced) {
  // to-mid of song.kru would write song.mid, the file it came from.
  RunResult refused = Run({"to-mid", F("song.kru")});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("song.mid exists; name the output with -o, or give -f"), std::string::npos)
      << refused.err;
  EXPECT_EQ(Slurp(F("song.mid")), midi_);
  RunResult encodeRefused = Run({"encode", F("song.mid")});
  EXPECT_EQ(encodeRefused.code, 1);
  EXPECT_EQ(Slurp(F("song.kru")), kru_);

  WriteBytes(F("song.mid"), {1, 2, 3});
  RunResult forced = Run({"to-mid", F("song.kru"), "-f"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  EXPECT_EQ(Slurp(F("song.mid")), midi_) << "the conversion gives back the original's bytes";

  // A name that is free is written; -o names any file but the input.
  fs::rename(F("song.kru"), F("other.kru"));
  EXPECT_EQ(Run({"to-mid", F("other.kru")}).code, 0);
  EXPECT_TRUE(fs::exists(F("other.mid")));
  EXPECT_EQ(Run({"to-mid", F("other.kru"), "-o", F("song.mid")}).code, 0);
}

TEST_F(FilesTest, DevicesFifosAndSymlinksAreWrittenNotReplaced) {
  ASSERT_EQ(Run({"to-mid", F("song.kru"), "-o", F("reference.mid")}).code, 0);
  const std::string converted = Slurp(F("reference.mid"));
  ASSERT_FALSE(converted.empty());

  // A symlink: its target gets the file, the link stays; a dangling one
  // names the file to create.
  WriteBytes(F("target.mid"), {1, 2, 3});
  fs::create_symlink(F("target.mid"), F("link.mid"));
  fs::create_symlink(F("new.mid"), F("dangling.mid"));
  EXPECT_EQ(Run({"to-mid", F("song.kru"), "-o", F("link.mid")}).code, 0);
  EXPECT_EQ(Run({"to-mid", F("song.kru"), "-o", F("dangling.mid")}).code, 0);
  EXPECT_TRUE(fs::is_symlink(F("link.mid")));
  EXPECT_TRUE(fs::is_symlink(F("dangling.mid")));
  EXPECT_EQ(Slurp(F("target.mid")), converted);
  EXPECT_EQ(Slurp(F("new.mid")), converted);

  // A FIFO is written in place: a reader gets the whole file.
  ASSERT_EQ(mkfifo(F("pipe").c_str(), 0600), 0);
  std::string piped;
  std::thread reader([&piped] { piped = Slurp(F("pipe")); });
  RunResult toFifo = Run({"to-mid", F("song.kru"), "-o", F("pipe")});
  reader.join();
  EXPECT_EQ(toFifo.code, 0) << toFifo.err;
  EXPECT_EQ(piped, converted);
  EXPECT_TRUE(fs::is_fifo(F("pipe")));

  // Devices stay devices; a device that refuses the bytes is a failure.
  EXPECT_EQ(Run({"encode", F("song.mid"), "-o", "/dev/null"}).code, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  if (fs::exists("/dev/full")) {
    RunResult full = Run({"to-mid", F("song.kru"), "-o", "/dev/full"});
    EXPECT_EQ(full.code, 1);
    EXPECT_NE(full.err.find("cannot write /dev/full"), std::string::npos) << full.err;
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
  }

  // A directory is never replaced.
  fs::create_directories(F("dir.mid"));
  EXPECT_EQ(Run({"to-mid", F("song.kru"), "-o", F("dir.mid")}).code, 1);
  EXPECT_TRUE(fs::is_directory(F("dir.mid")));

  // Standard output, and what the message calls it.
  RunResult toStdout = Run({"encode", F("song.mid"), "-o", "-"});
  EXPECT_EQ(toStdout.code, 0);
  EXPECT_EQ(toStdout.out, kru_);
  EXPECT_NE(toStdout.err.find("wrote standard output"), std::string::npos) << toStdout.err;
}

TEST_F(FilesTest, AFailedWriteToStandardOutputIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::vector<std::vector<std::string>> cases = {
      {"decode", F("song.kru")},         {"decode", F("song.kru"), "--json"}, {"info", F("song.kru")},
      {"info", F("song.kru"), "--json"}, {"devices"},                         {"play", "-l"},
      {"to-mid", F("song.kru"), "-o", "-"}, {"encode", F("song.mid"), "-o", "-"}, {"--version"},
      {"info", "--help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    RunResult result = Run(args, "/dev/null", "", {}, SIGINT, "/dev/full");
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("cannot write standard output: "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("cannot write standard output", result.err.find('\n')), std::string::npos)
        << "said once: " << result.err;
  }
}

}  // namespace
}  // namespace wqmd::test
