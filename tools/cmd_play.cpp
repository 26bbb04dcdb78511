#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "common.h"
#include "engine/engine.h"
#include "frame/settings.h"
#include "kru_file.h"
#include "midi_encode.h"
#include "platform/posix/midi_driver.h"
#include "platform/platform.h"
#include "wqmd.h"
#include "wqmd_sim.h"

#ifdef WQMD_HAVE_ALSA
#include "platform/posix/alsa_output.h"
#endif
#ifdef WQMD_HAVE_FLUIDSYNTH
#include "platform/posix/synth_output.h"
#endif

namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
    "Usage: wqmd play FILE [-p CLIENT:PORT] [--from MS] [--repeat N] [--backlog MS]\n"
    "                      [--rate BYTES_PER_S]\n"
    "\n"
    "Plays a .kru or .mid file (a .mid file is written to Kru in memory\n"
    "first), or a Kru stream arriving on standard input for FILE -.  The bytes\n"
    "reach the engine piece by piece as they arrive; playback waits until\n"
    "enough music is stored, and bridges gaps in the data with short breaks.\n"
    "Ctrl-C stops with every note off (exit status 130).\n"
    "\n"
    "  -p, --port CLIENT:PORT  play on this ALSA sequencer port (as aplaymidi\n"
    "                          names ports) instead of the mapper's output\n"
    "  --from MS               start MS milliseconds into the music\n"
    "  --repeat N              play the music N times through (default 1)\n"
    "  --backlog MS            music to store before playback starts\n"
    "                          (default 4500 ms, or the profile's OriginalBacklog)\n"
    "  --rate BYTES_PER_S      hand the bytes to the engine no faster than this,\n"
    "                          as a slow link would\n"
    "  -h, --help              show this help\n"
    "\n"
    "The output is chosen by WQMD_MIDI_OUT (synth, alsa:CLIENT:PORT, none),\n"
    "else ALSA_OUTPUT_PORTS, else the embedded synthesizer when a SoundFont and\n"
    "an audio device are there, else the first sequencer port that is a\n"
    "synthesizer; 'wqmd devices' shows the choice.\n";

constexpr uint32_t kTickMs = 10;
constexpr size_t kStdinChunk = 65536;
constexpr int kExitInterrupted = 130;

volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void SleepUntilMs(uint64_t ms) {
  timespec until{};
  until.tv_sec = static_cast<time_t>(ms / 1000);
  until.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    if (interrupted) return;
  }
}

// The bytes of the stream as they become available: all at once from a
// file, as they arrive from standard input.
class StreamSource {
 public:
  bool OpenFile(const std::string& path, std::string* error, uint32_t* status) {
    LoadedStream stream;
    if (!LoadStream(path, &stream, error, status)) return false;
    bytes_ = std::move(stream.bytes);
    ended_ = true;
    if (stream.fromMidi && stream.droppedEvents != 0) {
      std::fprintf(stderr, "wqmd play: dropped %u events of %s: %s\n", stream.droppedEvents, path.c_str(),
                   stream.dropNote.c_str());
    }
    return true;
  }

  void OpenStdin() { streaming_ = true; }

  // Takes what standard input has now, without waiting; a Standard MIDI File
  // is read whole and written to Kru first.
  bool Poll(std::string* error, uint32_t* status) {
    if (!streaming_ || ended_) return true;
    for (size_t taken = 0; taken < kStdinChunk * 16;) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      if (poll(&fd, 1, 0) <= 0) break;
      uint8_t chunk[kStdinChunk];
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) break;
        *error = std::string("cannot read standard input: ") + std::strerror(errno);
        return false;
      }
      if (n == 0) {
        ended_ = true;
        break;
      }
      bytes_.insert(bytes_.end(), chunk, chunk + n);
      taken += static_cast<size_t>(n);
      if (bytes_.size() >= 4 && LooksLikeMidi(bytes_)) return ReadMidiRest(error, status);
    }
    return true;
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  bool ended() const { return ended_; }

 private:
  bool ReadMidiRest(std::string* error, uint32_t* status) {
    std::vector<uint8_t> rest;
    if (!ReadInput("-", &rest, error)) return false;
    std::vector<uint8_t> midi = std::move(bytes_);
    midi.insert(midi.end(), rest.begin(), rest.end());
    // LoadStream's conversion, on bytes already read.
    MidiEncoding encoding;
    *status = EncodeMidi(midi, true, &encoding);
    if (*status != WQMD_OK) {
      *error = "standard input: cannot write it as a Kru stream: " + encoding.problem + " (" + StatusText(*status) + ")";
      return false;
    }
    bytes_ = std::move(encoding.kru);
    ended_ = true;
    return true;
  }

  std::vector<uint8_t> bytes_;
  bool streaming_ = false;
  bool ended_ = false;
};

std::string OutputProblem([[maybe_unused]] const std::string& driverName) {
#ifdef WQMD_HAVE_FLUIDSYNTH
  if (driverName == platform::posix::kSynthDriverName) return platform::posix::SynthOutputLastError();
#endif
#ifdef WQMD_HAVE_ALSA
  if (driverName.rfind("alsa:", 0) == 0) return platform::posix::AlsaOutputLastError();
#endif
  return "";
}

const char* StateName(uint32_t state) {
  switch (state) {
    case WQMD_STATE_PLAYING: return "playing";
    case WQMD_STATE_STOPPED: return "stopped";
    default: return "waiting";
  }
}

class LiveDisplay {
 public:
  LiveDisplay() : terminal_(isatty(STDERR_FILENO) != 0) {}

  void Show(const char* state, uint32_t position, uint32_t stored, uint32_t duration, bool complete) {
    const uint64_t now = NowMs();
    if (!terminal_ && now < nextLine_) return;
    nextLine_ = now + 1000;
    const std::string total = complete ? ClockText(duration) : ClockText(stored) + "+";
    char line[160];
    std::snprintf(line, sizeof line, "%-9s %s / %s  stored %s", state, ClockText(position).c_str(), total.c_str(),
                  ClockText(stored).c_str());
    if (terminal_) {
      constexpr uint64_t kWidth = 30;
      const uint64_t filled = duration == 0 ? 0 : std::min<uint64_t>(kWidth, uint64_t{position} * kWidth / duration);
      char bar[kWidth + 1];
      for (uint64_t i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '-';
      bar[kWidth] = '\0';
      std::fprintf(stderr, "\r[%s] %s\033[K", bar, line);
      shown_ = true;
    } else {
      std::fprintf(stderr, "%s\n", line);
    }
    std::fflush(stderr);
  }

  void End() {
    if (terminal_ && shown_) std::fputs("\n", stderr);
    shown_ = false;
  }

 private:
  bool terminal_;
  bool shown_ = false;
  uint64_t nextLine_ = 0;
};

// Builds the engine again so that it chooses its output anew (the choice is
// made when the engine starts, which the library did when it was loaded).
uint32_t RestartEngine() {
  WqMDShutDown();
  // A play needs the system's clock and outputs; the simulation (chosen by
  // WQMD_PLATFORM=sim) has a clock that never runs by itself.
  if (platform::ActiveBackend() == platform::BackendKind::Simulation) {
    std::fprintf(stderr, "wqmd play: plays on the system's outputs, not on the simulation that WQMD_PLATFORM chose\n");
    WqSimDeactivate();
  }
  const uint32_t status = WqMDStartUp();
  if (status == WQMD_OK) LoadProfileSettings(wqmd::engine);
  return status;
}

}  // namespace

int RunPlay(int argc, char** argv) {
  const char* cmd = "play";
  ParsedArgs args = ParseArgs(argc, argv,
                              {{"port", 'p', true},
                               {"from", 0, true},
                               {"repeat", 0, true},
                               {"backlog", 0, true},
                               {"rate", 0, true},
                               {"help", 'h', false}});
  if (args.Has("help")) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (!args.error.empty()) return UsageError(cmd, args.error);
  if (args.operands.size() != 1) return UsageError(cmd, "expects one FILE (.kru, .mid or - for standard input)");
  uint32_t from = 0, repeat = 1, backlog = 0, rate = 0;
  struct NumberOption {
    const char* name;
    uint32_t* value;
    uint32_t min;
    const char* meaning;
  };
  for (const NumberOption& option : {NumberOption{"from", &from, 0, "milliseconds"},
                                     NumberOption{"repeat", &repeat, 1, "a count of at least 1"},
                                     NumberOption{"backlog", &backlog, 1, "milliseconds, at least 1"},
                                     NumberOption{"rate", &rate, 1, "bytes per second, at least 1"}}) {
    if (!args.Has(option.name)) continue;
    auto value = ParseNumber(args.Get(option.name));
    if (!value || *value < option.min) {
      return UsageError(cmd, std::string("--") + option.name + " takes " + option.meaning);
    }
    *option.value = *value;
  }
  const std::string path = args.operands[0];

  // From here on Ctrl-C ends the play cleanly instead of killing the process.
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  if (args.Has("port") && args.Get("port").empty()) return UsageError(cmd, "--port takes CLIENT:PORT");

  uint32_t status = WQMD_OK;
  StreamSource source;
  std::string error;
  if (path == "-") {
    source.OpenStdin();
  } else {
    if (!source.OpenFile(path, &error, &status)) return FailText(cmd, error);
    KruLayout layout;
    std::string problem;
    status = ScanKru(source.bytes(), &layout, &problem);
    if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": " + problem, status);
    if (layout.trailingBytes != 0) {
      return Fail(cmd, ShownName(path) + ": the stream is cut short, its last " + std::to_string(layout.trailingBytes) +
                           " bytes are an incomplete record",
                  WQMD_ERR_CORRUPT);
    }
    // Music the engine would refuse is refused before an output opens.
    uint32_t duration = 0;
    status = WqMDGetStreamInfo(source.bytes().data(), static_cast<uint32_t>(source.bytes().size()), &duration);
    if (status != WQMD_OK) return Fail(cmd, ShownName(path) + ": cannot measure the music", status);
  }

  if (interrupted) return kExitInterrupted;

  if (args.Has("port")) {
    const std::string port = args.Get("port");
    setenv("WQMD_MIDI_OUT", ("alsa:" + port).c_str(), 1);
  }
  status = RestartEngine();
  if (status != WQMD_OK) return Fail(cmd, "cannot start the library", status);

  std::string why;
  std::string outputName;
  {
    auto drivers = platform::posix::DiscoverMidiDrivers();
    const int chosen = platform::posix::ChooseMapperDriver(drivers, &why);
    if (chosen >= 0) outputName = drivers[static_cast<size_t>(chosen)]->Name();
  }
  WqMDPlayerStatus player{};
  WqMDStatus(&player, sizeof player);
  if (!player.deviceAvailable) return Fail(cmd, "no MIDI output: " + why, WQMD_ERR_NO_OUTPUT);
  std::fprintf(stderr, "output: %s (%s)\n", outputName.c_str(), why.c_str());

  if (backlog != 0) WqMDSet("OriginalBacklog", std::to_string(backlog).c_str());
  uint32_t id = 0;
  status = WqMDOpen(&id);
  if (status != WQMD_OK) return Fail(cmd, "cannot open a stream", status);
  const uint32_t playCount = repeat;
  WqMDSetPlayParameters(id, &playCount, sizeof playCount);

  LiveDisplay display;
  auto finish = [&](int code) {
    display.End();
    WqMDClose(id);
    return code;
  };

  size_t offset = 0;  // bytes the engine has consumed
  bool eofMarked = false;
  bool started = false;
  bool headerChecked = path != "-";
  const uint64_t begin = NowMs();
  uint64_t tick = begin;
  for (;;) {
    if (!source.Poll(&error, &status)) {
      display.End();
      WqMDClose(id);
      return FailText(cmd, error);
    }
    const std::vector<uint8_t>& bytes = source.bytes();
    if (!headerChecked && (bytes.size() >= 8 || source.ended())) {
      KruLayout layout;
      std::string problem;
      std::vector<uint8_t> head(bytes.begin(), bytes.begin() + static_cast<long>(std::min<size_t>(8, bytes.size())));
      status = ScanKru(head, &layout, &problem);
      if (status != WQMD_OK) return finish(Fail(cmd, "standard input: " + problem, status));
      headerChecked = true;
    }
    size_t arrived = bytes.size();
    if (rate != 0) arrived = std::min<size_t>(arrived, (NowMs() - begin) * rate / 1000);
    if (headerChecked && arrived > offset && !eofMarked) {
      uint32_t consumed = 0;
      const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(arrived - offset, 0xFFFFFFFFu));
      status = WqMDInputStream(id, bytes.data() + offset, piece, &consumed);
      if (status != WQMD_OK) return finish(Fail(cmd, ShownName(path) + ": the engine refused the stream", status));
      offset += consumed;
    }
    const bool allDelivered = source.ended() && arrived == bytes.size();
    if (allDelivered && !eofMarked) {
      // Every byte has been handed in; what the engine did not take is an
      // incomplete last record, which can never be played.
      WqMDSetEOFMark(id);
      eofMarked = true;
      if (offset != bytes.size()) {
        std::fprintf(stderr, "wqmd play: %s: the last %zu bytes are an incomplete record and are not played\n",
                     ShownName(path).c_str(), bytes.size() - offset);
      }
    }

    WqMDStreamReport report{};
    WqMDGetReport(id, &report, sizeof report);
    if (!started && (from == 0 || eofMarked || report.storedMs > from)) {
      status = WqMDStartPlay(id, from);
      if (status == WQMD_ST_END_OF_STREAM) {
        return finish(Fail(cmd, "--from " + std::to_string(from) + " lies beyond the end of the music", status));
      }
      if (status == WQMD_ERR_OPEN_FAILED) {
        const std::string problem = OutputProblem(outputName);
        return finish(Fail(cmd, "cannot open " + outputName + (problem.empty() ? "" : ": " + problem), status));
      }
      if (status != WQMD_OK && status != WQMD_ST_NO_DATA) return finish(Fail(cmd, "cannot start the play", status));
      started = status == WQMD_OK;
    }
    WqMDHeartbeat();
    if (interrupted) {
      uint32_t position = 0;
      WqMDTerminatePlay(id, &position);
      display.End();
      std::fprintf(stderr, "stopped at %s\n", ClockText(position).c_str());
      WqMDClose(id);
      return kExitInterrupted;
    }
    WqMDGetReport(id, &report, sizeof report);
    WqMDStatus(&player, sizeof player);
    if (started && report.state == WQMD_STATE_STOPPED) break;
    const uint32_t duration = player.playing ? player.duration : report.storedMs;
    // Below the backlog the engine plays breaks instead of music, until
    // enough has arrived or the stream is complete.
    const bool buffering = started && report.state == WQMD_STATE_PLAYING && !eofMarked &&
                           wqmd::engine != nullptr && report.storedMs < wqmd::engine->settings.OriginalBacklog;
    display.Show(!started ? "waiting" : buffering ? "buffering" : StateName(report.state), report.position,
                 report.storedMs, duration,
                 eofMarked);
    tick += kTickMs;
    SleepUntilMs(tick);
  }
  display.End();
  WqMDClose(id);
#ifdef WQMD_HAVE_FLUIDSYNTH
  // The synthesizer's last notes and reverb ring out before the program ends.
  wqmd::platform::posix::SynthWaitForTails();
#endif
  if (eofMarked && offset != source.bytes().size()) {
    return Fail(cmd, ShownName(path) + ": the stream was cut short", WQMD_ERR_CORRUPT);
  }
  return kExitOk;
}

}  // namespace wqmd::cli
