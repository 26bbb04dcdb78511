// What the host's commands do to the files they are given: never write over
// their input, whichever path names it; a default output name that exists is
// refused unless -f; a device, a FIFO or a symlink given as the output is
// written, never replaced.
#include <fcntl.h>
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

// Run as an ordinary user (nobody, when the tests run as root), the host
// replaces only what that user could open for writing, or with -f what the
// directory lets them replace; in a sticky directory never another owner's
// file.  The file replaced keeps its mode.
TEST_F(FilesTest, AFileTheUserMayNotWriteIsReplacedOnlyWithForce) {
  const bool root = geteuid() == 0;
  const uid_t user = root ? 65534 : geteuid();
  for (const char* dirName : {"open", "sticky"}) {
    const std::string dir = F(dirName);
    fs::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), std::string(dirName) == "sticky" ? 01777 : 0777), 0);
  }
  auto file = [](const std::string& path, mode_t mode, bool root) {
    WriteBytes(path, {1, 2, 3});
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    if (!root) return;
    EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
  };
  // A read-only file of the user's own, and (as root) another owner's.
  file(F("open/own.kru"), 0444, root);
  file(F("sticky/own.kru"), 0444, root);
  file(F("open/kept.kru"), 0640, root);
  WriteBytes(F("open/root.kru"), {1, 2, 3});
  chmod(F("open/root.kru").c_str(), 0444);
  WriteBytes(F("sticky/root.kru"), {1, 2, 3});
  chmod(F("sticky/root.kru").c_str(), 0666);
  chmod(F("song.mid").c_str(), 0644);
  chmod(Path("f").c_str(), 0755);

  struct Case {
    const char* output;
    bool force;
    bool replaced;
    bool needsRoot;  // another owner's file
    const char* why;
  };
  const std::vector<Case> cases = {
      {"open/own.kru", false, false, false, "Permission denied (-f replaces it)"},
      {"open/own.kru", true, true, false, ""},
      {"sticky/own.kru", true, true, false, ""},
      {"open/kept.kru", false, true, false, ""},
      {"open/root.kru", false, false, true, "Permission denied (-f replaces it)"},
      {"open/root.kru", true, true, true, ""},
      {"sticky/root.kru", false, false, true, "another user's file in a sticky directory"},
      {"sticky/root.kru", true, false, true, "another user's file in a sticky directory"},
  };
  runAs_ = root ? user : 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + (c.force ? " -f" : ""));
    if (c.needsRoot && !root) continue;
    struct stat before {};
    ASSERT_EQ(stat(F(c.output).c_str(), &before), 0);
    std::vector<std::string> args = {"encode", F("song.mid"), "-o", F(c.output)};
    if (c.force) args.push_back("-f");
    RunResult result = Run(args);
    EXPECT_EQ(result.code, c.replaced ? 0 : 1) << result.err;
    EXPECT_EQ(Slurp(F(c.output)) == kru_, c.replaced);
    EXPECT_NE(result.err.find(c.why), std::string::npos) << result.err;
    struct stat after {};
    ASSERT_EQ(stat(F(c.output).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "the mode is kept";
  }
  runAs_ = 0;
  for (const char* dirName : {"open", "sticky"}) {
    for (const auto& entry : fs::directory_iterator(F(dirName))) {
      EXPECT_EQ(entry.path().filename().string().find(".kru."), std::string::npos) << "a temporary file left";
    }
  }
}

// Kills (SIGKILL) the process whose command line ends in lastArg once it
// has a file open in dir other than the ones it reads; false when none did
// within 30 s.
bool KillOnceItWritesIn(const std::string& lastArg, const std::string& dir, const std::string& input) {
  for (int waited = 0; waited < 3000; ++waited) {
    for (const auto& process : fs::directory_iterator("/proc")) {
      const std::string cmdline = Slurp(process.path() / "cmdline");
      if (cmdline.size() < lastArg.size() + 1 ||
          cmdline.compare(cmdline.size() - lastArg.size() - 1, lastArg.size(), lastArg) != 0) {
        continue;
      }
      std::error_code ignored;
      for (const auto& fd : fs::directory_iterator(process.path() / "fd", ignored)) {
        const std::string target = fs::read_symlink(fd.path(), ignored).string();
        if (target.rfind(dir + "/", 0) == 0 && target != input) {
          kill(std::stoi(process.path().filename().string()), SIGKILL);
          return true;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A render killed outright while it writes leaves nothing: its output has
// no name until it is whole.
TEST_F(FilesTest, AKilledWriteLeavesNoFile) {
#ifndef WQMD_HAVE_FLUIDSYNTH
  GTEST_SKIP() << "render needs FluidSynth";
#endif
#ifdef O_TMPFILE
  const int anonymous = open(Path("f").c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (anonymous < 0) GTEST_SKIP() << "no anonymous files in " << Path("f") << ": the temporary file has a name";
  close(anonymous);
#else
  GTEST_SKIP() << "no anonymous files on this system: the temporary file has a name";
#endif
  // Three minutes of one note: a render that takes long enough to be killed.
  WriteBytes(F("long.mid"), OneTrackMidi({{0, {0x90, 0x3C, 0x64}}, {34560, {0x80, 0x3C, 0x40}}}));
  WriteBytes(F("old.wav"), {1, 2, 3});
  bool killedWhileWriting = false;
  std::thread killer([&] { killedWhileWriting = KillOnceItWritesIn(F("old.wav"), Path("f").string(), F("long.mid")); });
  RunResult killed = Run({"render", F("long.mid"), "-o", F("old.wav")});
  killer.join();
  ASSERT_TRUE(killedWhileWriting);
  ASSERT_EQ(killed.signal, SIGKILL) << "the render ended before the kill: " << killed.err;
  EXPECT_EQ(Slurp(F("old.wav")), std::string("\x01\x02\x03"));
  for (const auto& entry : fs::directory_iterator(Path("f"))) {
    EXPECT_EQ(entry.path().filename().string().find("old.wav."), std::string::npos) << "a temporary file left";
  }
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
