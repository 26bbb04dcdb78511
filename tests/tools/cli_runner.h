// Runs the wqmd host as a program, for the tests of its subcommands.  Plays
// go to the recording sink (WQMD_MIDI_OUT=record) on the real timer.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/corpus.h"

namespace wqmd::test {

namespace fs = std::filesystem;

struct RunResult {
  int code = -1;      // exit status, -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("wqmd_cli_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    setenv("WQMD_MIDI_OUT", "record", 1);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static fs::path Path(const std::string& name) { return dir_ / name; }

  // Runs wqmd with the arguments; standard input from stdinPath.  When
  // interruptOn is given, interruptSignal (SIGINT unless told) is sent once
  // the host's messages hold that text (or after 30 s without it).
  // Standard output goes to stdoutPath when it is given (and out stays
  // empty).
  static RunResult Run(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null",
                       const std::string& interruptOn = "",
                       const std::vector<std::pair<std::string, std::string>>& env = {},
                       int interruptSignal = SIGINT, const std::string& stdoutPath = "") {
    const fs::path outPath = stdoutPath.empty() ? Path("stdout.txt") : fs::path(stdoutPath);
    const fs::path errPath = Path("stderr.txt");
    std::vector<std::string> argv = {WQMD_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // Emptied before the child starts, so that interruptOn never finds the
    // messages of the run before.
    std::ofstream(errPath, std::ios::trunc).close();
    const pid_t pid = fork();
    if (pid == 0) {
      int in = open(stdinPath.c_str(), O_RDONLY);
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | (stdoutPath.empty() ? O_TRUNC : 0), 0644);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(127);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      // Files the host writes beside itself land in the scratch directory.
      if (chdir(dir_.c_str()) != 0) _exit(127);
      if (runAs_ != 0 && (setgroups(0, nullptr) != 0 || setgid(runAs_) != 0 || setuid(runAs_) != 0)) _exit(127);
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(127);
    }
    if (!interruptOn.empty()) {
      for (int waited = 0; waited < 3000 && Slurp(errPath).find(interruptOn) == std::string::npos; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      kill(pid, interruptSignal);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (stdoutPath.empty()) result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    // Under the sanitizers a fault in the host shows in its messages, not
    // only in its exit status (which a refusal shares).
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("runtime error:"), std::string::npos) << result.err;
    return result;
  }

  // A corpus tune and its Kru stream on disk.
  static std::string CorpusTune() {
    const std::string tune = std::string(kCorpusDir) + "/coconut_run2.mid";
    return fs::exists(tune) ? tune : "";
  }

  static inline fs::path dir_;
  // The user the host runs as, when the tests run as root (0: the tests'
  // own user).
  static inline uid_t runAs_ = 0;
};

#define TUNE_OR_SKIP(tune)                 \
  const std::string tune = CorpusTune();   \
  if (tune.empty()) GTEST_SKIP() << "no MIDI corpus in " << kCorpusDir << " (install the openttd-openmsx package)"

// A Standard MIDI File of one track at 96 ticks per quarter note, 120 beats
// per minute: the track's events as delta and bytes, the end of track added.
inline Bytes OneTrackMidi(const std::vector<std::pair<uint32_t, Bytes>>& events) {
  Bytes track;
  auto varLen = [&track](uint32_t value) {
    uint8_t groups[5];
    int count = 0;
    do {
      groups[count++] = static_cast<uint8_t>(value & 0x7F);
      value >>= 7;
    } while (value != 0);
    while (count > 1) track.push_back(groups[--count] | 0x80);
    track.push_back(groups[0]);
  };
  for (const auto& [delta, bytes] : events) {
    varLen(delta);
    track.insert(track.end(), bytes.begin(), bytes.end());
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  const auto length = static_cast<uint32_t>(track.size());
  Bytes smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k',
               static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  // Byte by byte: GCC 12's bounds warning misreads a range insert here.
  smf.reserve(smf.size() + track.size());
  for (uint8_t byte : track) smf.push_back(byte);
  return smf;
}

// A one-second Standard MIDI File: two notes at 120 beats per minute.
inline Bytes ShortMidi() {
  const Bytes track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo 500000 us per quarter
                       0x00, 0xC0, 0x00,                          // program 0
                       0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40,
                       0x00, 0x90, 0x40, 0x64, 0x60, 0x80, 0x40, 0x40,
                       0x00, 0xFF, 0x2F, 0x00};
  Bytes smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0,
               static_cast<uint8_t>(track.size())};
  smf.reserve(smf.size() + track.size());
  for (uint8_t byte : track) smf.push_back(byte);
  return smf;
}

}  // namespace wqmd::test
