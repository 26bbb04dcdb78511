// wqmd play on a real JACK server: each test starts a server of its own on
// the dummy driver and jack_midi_dump as the receiver, and stops both
// whatever the outcome (they die with the test program, too).
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "cli_runner.h"

namespace wqmd::test {
namespace {

constexpr double kFramesPerMs = 48.0;
// Under ThreadSanitizer the player's thread runs slowly enough on a busy
// machine to spoil a measure of the output's timing: the click track is
// still played and counted there, and measured in the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresTime = false;
#else
constexpr bool kMeasuresTime = true;
#endif
constexpr char kDumpPort[] = "jack:midi-monitor:input";

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A program run beside the test, its output in a file; killed with the
// test program should that end first.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
        const fs::path& output) {
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  Child(const Child&) = delete;
  Child& operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
  ~Child() { Stop(SIGKILL); }

  // Waits at most ms for the program to end; its exit status, -1 when it
  // was killed by a signal, -2 while it still runs.
  int Wait(int ms) {
    for (int waited = 0; pid_ > 0; waited += 5) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (waited >= ms) return -2;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  // The signal, then SIGKILL should the program not end within 3 s; false
  // when it took that.
  bool Stop(int signal) {
    if (pid_ <= 0) return true;
    kill(pid_, signal);
    if (Wait(3000) != -2) return true;
    kill(pid_, SIGKILL);
    Wait(2000);
    return false;
  }

  void Signal(int signal) const {
    if (pid_ > 0) kill(pid_, signal);
  }

 private:
  pid_t pid_ = -1;
};

struct Received {
  uint64_t frame = 0;
  std::vector<uint8_t> bytes;
};

class JackPlayTest : public CliTest {
 protected:
  void SetUp() override {
    if (!OnPath("jackd") || !OnPath("jack_midi_dump") || !OnPath("jack_lsp")) {
      GTEST_SKIP() << "jackd, jack_midi_dump or jack_lsp is not installed (package jackd2)";
    }
    server_ = "wqmd-test-" + std::to_string(getpid());
    // No realtime scheduling, no audio device reservation, no server
    // started on demand: as in CI, where the tests run as root.
    env_ = {{"JACK_DEFAULT_SERVER", server_}, {"JACK_NO_START_SERVER", "1"}, {"JACK_NO_AUDIO_RESERVATION", "1"}};
    StartServer();
    StartDump();
  }

  // A client's calls may take the server's whole client timeout (0.5 s by
  // default) on a slow machine or under a sanitizer; the server then drops
  // the client.  Ten seconds leaves that to the tests' own waits.
  void StartServer() {
    server = Child({"jackd", "-n", server_, "--no-realtime", "-t", "10000", "-d", "dummy", "-r", "48000", "-p", "256"},
                   env_, Path("jackd.log"));
    ASSERT_TRUE(WaitForPort("system:playback_1")) << Slurp(Path("jackd.log"));
  }

  void TearDown() override {
    // A server that had to be killed would keep its place among the few
    // that JACK registers.
    EXPECT_TRUE(server.Stop(SIGTERM)) << Slurp(Path("jackd.log"));
    dump.Stop(SIGTERM);
    // The receiver's semaphore outlives a server that went first.
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
      if (entry.path().filename().string().find("_" + server_ + "_") != std::string::npos) {
        std::error_code ignored;
        fs::remove(entry.path(), ignored);
      }
    }
  }

  void StartDump() {
    dump = Child({"jack_midi_dump", "-a"}, env_, Path("dump.txt"));
    ASSERT_TRUE(WaitForPort("midi-monitor:input")) << Slurp(Path("dump.txt"));
    // The port is there a moment before the receiver runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // Whether the server lists the port within 5 s.
  bool WaitForPort(const std::string& port) {
    const std::string command = "JACK_DEFAULT_SERVER=" + server_ + " JACK_NO_START_SERVER=1 jack_lsp 2>/dev/null";
    for (int tries = 0; tries < 100; ++tries) {
      FILE* lsp = popen(command.c_str(), "r");
      std::string listed;
      char line[512];
      while (lsp != nullptr && std::fgets(line, sizeof line, lsp) != nullptr) listed += line;
      if (lsp != nullptr) pclose(lsp);
      if (listed.find(port + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  RunResult Play(const std::string& file, const std::string& interruptOn = "") {
    auto env = env_;
    env.emplace_back("WQMD_MIDI_OUT", "jack");
    return Run({"play", file}, "/dev/null", interruptOn, env);
  }

  // wqmd play on the receiver, beside the test; what it says goes to play.txt.
  Child StartPlay(const std::string& file) {
    auto env = env_;
    env.emplace_back("WQMD_MIDI_OUT", "jack");
    return Child({WQMD_CLI_PATH, "play", file}, env, Path("play.txt"));
  }

  // Whether the receiver has got that many note-ons within 10 s.
  bool WaitForNotes(size_t count) {
    for (int waited = 0; waited < 10000; waited += 20) {
      const std::vector<Received> got = ParseDump();
      if (static_cast<size_t>(std::count_if(got.begin(), got.end(), [](const Received& e) {
            return e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] != 0;
          })) >= count) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // What the receiver got so far, once it has written all (it prints as it
  // receives).
  std::vector<Received> ReadDump() {
    for (uintmax_t size = 1, was = 0; size != was;) {
      was = size;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      size = fs::file_size(Path("dump.txt"));
    }
    return ParseDump();
  }

  // What the receiver has printed now.
  std::vector<Received> ParseDump() {
    std::vector<Received> got;
    std::istringstream lines(Slurp(Path("dump.txt")));
    for (std::string line; std::getline(lines, line);) {
      line.erase(0, line.find_first_not_of(' '));  // frames are right-aligned
      const size_t colon = line.find(": ");
      if (colon == std::string::npos || colon == 0 || line.find_first_not_of("0123456789") != colon) continue;
      Received event;
      event.frame = std::stoull(line.substr(0, colon));
      std::istringstream fields(line.substr(colon + 2));
      for (std::string hex; fields >> hex && hex.size() == 2 && std::isxdigit(hex[0]) && std::isxdigit(hex[1]);) {
        event.bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
      }
      got.push_back(std::move(event));
    }
    return got;
  }

  // All the receiver got; then the server stops, and the receiver after it
  // (stopped first, it could leave the server's graph waiting for it).
  std::vector<Received> StopDumpAndRead() {
    std::vector<Received> got = ReadDump();
    EXPECT_TRUE(server.Stop(SIGTERM)) << Slurp(Path("jackd.log"));
    dump.Stop(SIGTERM);
    return got;
  }

  // The cycles the server has missed so far, as it reports them.
  size_t ServerXruns() {
    const std::string log = Slurp(Path("jackd.log"));
    size_t count = 0;
    for (size_t at = log.find("XRun"); at != std::string::npos; at = log.find("XRun", at + 1)) ++count;
    return count;
  }

  std::string server_;
  std::vector<std::pair<std::string, std::string>> env_;
  Child server;
  Child dump;
};

bool IsNoteOn(const std::vector<uint8_t>& m) { return m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] != 0; }
bool IsNoteOff(const std::vector<uint8_t>& m) {
  return m.size() == 3 && ((m[0] & 0xF0) == 0x80 || ((m[0] & 0xF0) == 0x90 && m[2] == 0));
}

// The keys still sounding at the receiver after everything it got, as
// "channel/key"; also each channel whose sustain pedal stays down.
std::vector<std::string> StillSounding(const std::vector<Received>& got) {
  std::map<std::string, int> sounding;
  for (const Received& event : got) {
    const auto& m = event.bytes;
    if (m.size() != 3) continue;
    const int channel = m[0] & 0x0F;
    const std::string key = std::to_string(channel) + "/" + std::to_string(m[1]);
    if (IsNoteOn(m)) ++sounding[key];
    if (IsNoteOff(m)) sounding[key] = 0;
    if ((m[0] & 0xF0) == 0xB0 && m[1] == 64) sounding["sustain " + std::to_string(channel)] = m[2] >= 64 ? 1 : 0;
  }
  std::vector<std::string> left;
  for (const auto& [key, count] : sounding) {
    if (count != 0) left.push_back(key);
  }
  return left;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char byte[4];
  for (uint8_t b : bytes) {
    std::snprintf(byte, sizeof byte, "%02x ", b);
    text += byte;
  }
  return text;
}

TEST_F(JackPlayTest, ListsTheReceiversPort) {
  auto env = env_;
  env.emplace_back("WQMD_MIDI_OUT", "");
  const RunResult listed = Run({"play", "-l"}, "/dev/null", "", env);
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find(std::string(kDumpPort) + "  midi-monitor"), std::string::npos) << listed.out;

  // Without the server, JACK's ports are not listed, and choosing one names
  // the cause.
  server.Stop(SIGTERM);
  const RunResult none = Run({"play", "-l"}, "/dev/null", "", env);
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out.find("jack:"), std::string::npos) << none.out;
  WriteBytes(Path("short.mid"), ShortMidi());
  const RunResult refused = Play(Path("short.mid").string());
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("no JACK server \"" + server_ + "\" is running"), std::string::npos) << refused.err;
}

// Four channels of runs, chords, controllers, program changes and bends,
// some of them at the same moment: every message arrives once, in order.
TEST_F(JackPlayTest, ATuneArrivesWholeAndInOrder) {
  std::vector<std::pair<uint32_t, Bytes>> events;
  std::vector<std::vector<uint8_t>> sent;
  auto add = [&](uint32_t delta, Bytes message) {
    events.emplace_back(delta, message);
    sent.push_back(message);
  };
  for (uint8_t channel = 0; channel < 4; ++channel) add(0, {static_cast<uint8_t>(0xC0 | channel), channel});
  for (int step = 0; step < 48; ++step) {
    const auto channel = static_cast<uint8_t>(step % 4);
    const auto key = static_cast<uint8_t>(48 + (step * 7) % 36);
    add(step == 0 ? 0 : 8, {static_cast<uint8_t>(0x90 | channel), key, 100});
    add(0, {static_cast<uint8_t>(0x90 | ((channel + 1) % 4)), static_cast<uint8_t>(key + 4), 80});
    add(0, {static_cast<uint8_t>(0xB0 | channel), 7, static_cast<uint8_t>(60 + step)});
    add(0, {static_cast<uint8_t>(0xE0 | channel), 0, static_cast<uint8_t>(0x40 + step % 8)});
    add(4, {static_cast<uint8_t>(0x80 | channel), key, 64});
    add(0, {static_cast<uint8_t>(0x80 | ((channel + 1) % 4)), static_cast<uint8_t>(key + 4), 64});
  }
  WriteBytes(Path("tune.mid"), OneTrackMidi(events));
  const RunResult played = Play(Path("tune.mid").string());
  ASSERT_EQ(played.code, 0) << played.err;
  EXPECT_NE(played.err.find(std::string("output: ") + kDumpPort), std::string::npos) << played.err;

  const std::vector<Received> got = StopDumpAndRead();
  // The receiver gets the tune and then the close's reset: sustain off and
  // all notes off on every channel.
  std::vector<std::vector<uint8_t>> tune;
  for (const Received& event : got) {
    const bool reset = event.bytes.size() == 3 && (event.bytes[0] & 0xF0) == 0xB0 &&
                       (event.bytes[1] == 64 || event.bytes[1] == 123) && event.bytes[2] == 0;
    if (!reset) tune.push_back(event.bytes);
  }
  ASSERT_EQ(tune.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(Hex(tune[i]), Hex(sent[i])) << "message " << i;
  }
  for (size_t i = 1; i < got.size(); ++i) ASSERT_LE(got[i - 1].frame, got[i].frame) << "message " << i;
  EXPECT_TRUE(StillSounding(got).empty());
}

// The onsets against the tempo map's schedule: their errors spread no more
// than the player's tick and a little.
void ExpectOnTime(const std::vector<uint64_t>& onsets, const std::vector<double>& expectedMs) {
  ASSERT_EQ(onsets.size(), expectedMs.size());
  // The dummy driver's frames follow the system's sleeps, not a crystal:
  // its true rate, fitted to the onsets, is within a percent of 48 kHz.
  const auto n = static_cast<double>(onsets.size());
  double sumT = 0, sumF = 0, sumTT = 0, sumTF = 0;
  for (size_t i = 0; i < onsets.size(); ++i) {
    const double t = expectedMs[i];
    const auto f = static_cast<double>(onsets[i] - onsets[0]);
    sumT += t, sumF += f, sumTT += t * t, sumTF += t * f;
  }
  const double rate = (n * sumTF - sumT * sumF) / (n * sumTT - sumT * sumT);
  const double origin = (sumF - rate * sumT) / n;
  EXPECT_NEAR(rate, kFramesPerMs, kFramesPerMs / 100);
  double low = 0;
  double high = 0;
  for (size_t i = 0; i < onsets.size(); ++i) {
    const double error = (static_cast<double>(onsets[i] - onsets[0]) - origin) / rate - expectedMs[i];
    low = std::min(low, error);
    high = std::max(high, error);
  }
  std::printf("frames per ms %.4f, onset errors from %.2f to %.2f ms: spread %.2f ms\n", rate, low, high,
              high - low);
  if (kMeasuresTime) {
    EXPECT_LE(high - low, 7.0);
  }
}

// A click every eighth note through four tempos: each onset lands where the
// tempo map puts it, within the player's tick and nothing from the cycle.
TEST_F(JackPlayTest, AClickTrackArrivesOnTime) {
  constexpr uint32_t kTicks = 48;  // an eighth note at 96 per quarter
  const uint32_t tempos[] = {500000, 400000, 666667, 300000};
  std::vector<std::pair<uint32_t, Bytes>> events;
  std::vector<double> expectedMs;
  double nowMs = 0;
  for (uint32_t tempo : tempos) {
    events.push_back({0, {0xFF, 0x51, 0x03, static_cast<uint8_t>(tempo >> 16), static_cast<uint8_t>(tempo >> 8),
                          static_cast<uint8_t>(tempo)}});
    for (int click = 0; click < 6; ++click) {
      events.push_back({0, {0x99, 76, 100}});
      events.push_back({kTicks / 2, {0x89, 76, 0}});
      events.push_back({kTicks / 2, {0xB0, 1, static_cast<uint8_t>(click)}});  // a filler at the next click's time
      expectedMs.push_back(nowMs);
      nowMs += kTicks * tempo / 96.0 / 1000.0;
    }
  }
  WriteBytes(Path("click.mid"), OneTrackMidi(events));
  // The receiver's frames are the measure: where the server missed cycles
  // (a busy machine, no realtime scheduling) they say nothing of ours, and
  // the play is measured again.
  constexpr int kTries = 3;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    const size_t missedBefore = ServerXruns();
    const size_t seen = ReadDump().size();
    const RunResult played = Play(Path("click.mid").string());
    ASSERT_EQ(played.code, 0) << played.err;
    const std::vector<Received> got = ReadDump();
    if (ServerXruns() != missedBefore) continue;
    std::vector<uint64_t> onsets;
    for (size_t i = seen; i < got.size(); ++i) {
      if (IsNoteOn(got[i].bytes)) onsets.push_back(got[i].frame);
    }
    ExpectOnTime(onsets, expectedMs);
    return;
  }
  GTEST_SKIP() << "the server missed cycles in each of " << kTries << " plays: too busy a machine to measure";
}


// Ctrl-C in the middle of held notes with the pedal down: the receiver is
// left with no note sounding and every pedal up.
TEST_F(JackPlayTest, AnInterruptLeavesNoNoteSounding) {
  std::vector<std::pair<uint32_t, Bytes>> events;
  for (uint8_t channel = 0; channel < 3; ++channel) {
    events.push_back({0, {static_cast<uint8_t>(0xB0 | channel), 64, 127}});
    events.push_back({0, {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(60 + channel), 90}});
  }
  for (int step = 0; step < 40; ++step) events.push_back({24, {0x93, static_cast<uint8_t>(70 + step % 12), 70}});
  events.push_back({960, {0x80, 60, 0}});
  WriteBytes(Path("held.mid"), OneTrackMidi(events));
  Child play = StartPlay(Path("held.mid").string());
  // Stopped once the held notes and a few of the others sound.
  ASSERT_TRUE(WaitForNotes(6)) << Slurp(Path("play.txt"));
  play.Signal(SIGINT);
  const int exit = play.Wait(5000);
  const std::string said = Slurp(Path("play.txt"));
  EXPECT_EQ(exit, 130) << said;
  EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;

  const std::vector<Received> got = StopDumpAndRead();
  const std::vector<std::string> left = StillSounding(got);
  EXPECT_TRUE(left.empty()) << left.size() << " still sounding, the first " << left.front();
}

// A server that goes away in the middle of a play ends it with a message
// that says so, soon; a server that is back plays again.
TEST_F(JackPlayTest, AServerThatGoesAwayEndsThePlay) {
  std::vector<std::pair<uint32_t, Bytes>> events;
  for (int step = 0; step < 40; ++step) {
    events.push_back({step == 0 ? 0u : 24u, {0x90, static_cast<uint8_t>(60 + step % 12), 70}});
    events.push_back({24, {0x80, static_cast<uint8_t>(60 + step % 12), 0}});
  }
  WriteBytes(Path("long.mid"), OneTrackMidi(events));
  Child play = StartPlay(Path("long.mid").string());
  ASSERT_TRUE(WaitForNotes(4)) << Slurp(Path("play.txt"));
  server.Stop(SIGKILL);
  const int exit = play.Wait(5000);
  const std::string said = Slurp(Path("play.txt"));
  ASSERT_NE(exit, -2) << "the play still runs 5 s after the server went away: " << said;
  EXPECT_EQ(exit, 1) << said;
  EXPECT_NE(said.find("jack:midi-monitor:input stopped working at 0:0"), std::string::npos) << said;
  EXPECT_NE(said.find("the JACK server went away"), std::string::npos) << said;
  EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;

  dump.Stop(SIGTERM);  // its server is gone: nothing waits for it
  StartServer();
  StartDump();
  WriteBytes(Path("short.mid"), ShortMidi());
  const RunResult again = Play(Path("short.mid").string());
  EXPECT_EQ(again.code, 0) << again.err;
  const std::vector<Received> got = StopDumpAndRead();
  EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Received& e) { return IsNoteOn(e.bytes); }), 2);
}

}  // namespace
}  // namespace wqmd::test
