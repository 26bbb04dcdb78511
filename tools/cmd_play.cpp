#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "common.h"
#include "kru_file.h"
#include "midi_encode.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"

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

// The longest a finished play waits for the synthesizer's last notes to
// fade before the program ends (they ring for two seconds).
constexpr uint32_t kTailWaitMs = 10000;
// RunPlay's steps answer this to go on to the next one, or an exit status.
constexpr int kGoOn = -1;

struct PlayOptions {
  std::string path;
  std::string port;  // empty: the mapper's output
  uint32_t from = 0;
  uint32_t repeat = 1;
  uint32_t backlog = 0;  // 0: the engine's setting
  uint32_t rate = 0;     // 0: as fast as the bytes come
};

// One play, step by step: the command line, the stream's source, the output,
// the engine's stream, then the loop that feeds the engine and shows the
// progress until the music ends or Ctrl-C stops it.
class PlayCommand {
 public:
  int ParseOptions(int argc, char** argv) {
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
    if (!args.error.empty()) return UsageError(kCmd, args.error);
    if (args.operands.size() != 1) return UsageError(kCmd, "expects one FILE (.kru, .mid or - for standard input)");
    struct NumberOption {
      const char* name;
      uint32_t* value;
      uint32_t min;
      const char* meaning;
    };
    for (const NumberOption& option : {NumberOption{"from", &options_.from, 0, "milliseconds"},
                                       NumberOption{"repeat", &options_.repeat, 1, "a count of at least 1"},
                                       NumberOption{"backlog", &options_.backlog, 1, "milliseconds, at least 1"},
                                       NumberOption{"rate", &options_.rate, 1, "bytes per second, at least 1"}}) {
      if (!args.Has(option.name)) continue;
      auto value = ParseNumber(args.Get(option.name));
      if (!value || *value < option.min) {
        return UsageError(kCmd, std::string("--") + option.name + " takes " + option.meaning);
      }
      *option.value = *value;
    }
    options_.path = args.operands[0];

    // From here on Ctrl-C ends the play cleanly instead of killing the process.
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    if (args.Has("port")) {
      options_.port = args.Get("port");
      if (options_.port.empty()) return UsageError(kCmd, "--port takes CLIENT:PORT");
    }
    return kGoOn;
  }

  // A file is read (and written to Kru) whole and checked before an output
  // opens; standard input is checked as its header arrives.
  int OpenSource() {
    if (options_.path == "-") {
      source_.OpenStdin();
    } else {
      std::string error;
      uint32_t status = WQMD_OK;
      if (!source_.OpenFile(options_.path, &error, &status)) return FailText(kCmd, error);
      KruLayout layout;
      std::string problem;
      status = ScanKru(source_.bytes(), &layout, &problem);
      if (status != WQMD_OK) return Fail(kCmd, Shown() + ": " + problem, status);
      if (layout.trailingBytes != 0) {
        return Fail(kCmd,
                    Shown() + ": the stream is cut short, its last " + std::to_string(layout.trailingBytes) +
                        " bytes are an incomplete record",
                    WQMD_ERR_CORRUPT);
      }
      // Music the engine would refuse is refused before an output opens.
      uint32_t duration = 0;
      status = WqMDGetStreamInfo(source_.bytes().data(), static_cast<uint32_t>(source_.bytes().size()), &duration);
      if (status != WQMD_OK) return Fail(kCmd, Shown() + ": cannot measure the music", status);
      headerChecked_ = true;
    }
    return interrupted ? kExitInterrupted : kGoOn;
  }

  // The output the library plays on: the port asked for, else the mapper's,
  // looked for anew now rather than when the library was loaded.
  int ChooseOutput() {
    const uint32_t started = StartOnTheSystem();
    if (started != WQMD_OK) return Fail(kCmd, "cannot start the library", started);
    const std::string choice = options_.port.empty() ? "" : "alsa:" + options_.port;
    const uint32_t selected = WqMDSelectOutput(choice.empty() ? nullptr : choice.c_str());
    if (selected != WQMD_OK) return Fail(kCmd, "cannot choose the output " + choice, selected);
    char name[64];
    char why[1024];
    WqMDGetOutputChoice(name, sizeof name, why, sizeof why);
    outputName_ = name;
    WqMDPlayerStatus player{};
    WqMDStatus(&player, sizeof player);
    if (!player.deviceAvailable) return Fail(kCmd, std::string("no MIDI output: ") + why, WQMD_ERR_NO_OUTPUT);
    std::fprintf(stderr, "output: %s (%s)\n", name, why);
    return kGoOn;
  }

  int OpenStream() {
    if (options_.backlog != 0) WqMDSet("OriginalBacklog", std::to_string(options_.backlog).c_str());
    WqMDGetSetting("OriginalBacklog", &backlog_);
    const uint32_t status = WqMDOpen(&id_);
    if (status != WQMD_OK) return Fail(kCmd, "cannot open a stream", status);
    streamOpen_ = true;
    const uint32_t playCount = options_.repeat;
    WqMDSetPlayParameters(id_, &playCount, sizeof playCount);
    return kGoOn;
  }

  // Every tick: take what has arrived, hand it to the engine, start the play
  // once enough is stored, keep the engine going and show where it is.
  int Play() {
    begin_ = NowMs();
    for (uint64_t tick = begin_;; SleepUntilMs(tick += kTickMs)) {
      if (int exit = Deliver(); exit != kGoOn) return exit;
      if (int exit = StartWhenReady(); exit != kGoOn) return exit;
      WqMDHeartbeat();
      if (interrupted) return Stop();
      WqMDStreamReport report{};
      WqMDGetReport(id_, &report, sizeof report);
      if (started_ && report.state == WQMD_STATE_STOPPED) return Finished();
      Show(report);
    }
  }

  // The one way out: the display's line ended and the stream closed.
  int Close(int exit) {
    display_.End();
    if (streamOpen_) WqMDClose(id_);
    streamOpen_ = false;
    return exit;
  }

 private:
  static constexpr const char* kCmd = "play";

  std::string Shown() const { return ShownName(options_.path); }

  // A play needs the system's clock and outputs; the simulation (chosen by
  // WQMD_PLATFORM=sim) has a clock that never runs by itself, so the library
  // is loaded again on the system's.
  static uint32_t StartOnTheSystem() {
    const char* platform = std::getenv("WQMD_PLATFORM");
    if (platform != nullptr && std::strcmp(platform, "sim") == 0) {
      std::fprintf(stderr,
                   "wqmd play: plays on the system's outputs, not on the simulation that WQMD_PLATFORM chose\n");
      WqSimDeactivate();
      WqSimProcessAttach();
    }
    return WqMDStartUp();
  }

  // Hands the engine what has arrived (no faster than --rate allows), and
  // marks the end once every byte is in.
  int Deliver() {
    std::string error;
    uint32_t status = WQMD_OK;
    if (!source_.Poll(&error, &status)) return FailText(kCmd, error);
    const std::vector<uint8_t>& bytes = source_.bytes();
    if (!headerChecked_ && (bytes.size() >= 8 || source_.ended())) {
      KruLayout layout;
      std::string problem;
      std::vector<uint8_t> head(bytes.begin(), bytes.begin() + static_cast<long>(std::min<size_t>(8, bytes.size())));
      status = ScanKru(head, &layout, &problem);
      if (status != WQMD_OK) return Fail(kCmd, "standard input: " + problem, status);
      headerChecked_ = true;
    }
    size_t arrived = bytes.size();
    if (options_.rate != 0) arrived = std::min<size_t>(arrived, (NowMs() - begin_) * options_.rate / 1000);
    if (headerChecked_ && arrived > offset_ && !eofMarked_) {
      uint32_t consumed = 0;
      const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(arrived - offset_, 0xFFFFFFFFu));
      status = WqMDInputStream(id_, bytes.data() + offset_, piece, &consumed);
      if (status != WQMD_OK) return Fail(kCmd, Shown() + ": the engine refused the stream", status);
      offset_ += consumed;
    }
    if (source_.ended() && arrived == bytes.size() && !eofMarked_) {
      // Every byte has been handed in; what the engine did not take is an
      // incomplete last record, which can never be played.
      WqMDSetEOFMark(id_);
      eofMarked_ = true;
      if (offset_ != bytes.size()) {
        std::fprintf(stderr, "wqmd play: %s: the last %zu bytes are an incomplete record and are not played\n",
                     Shown().c_str(), bytes.size() - offset_);
      }
    }
    return kGoOn;
  }

  // The play starts at once from the beginning, else once the music up to
  // --from is stored (or the stream is complete).
  int StartWhenReady() {
    if (started_) return kGoOn;
    WqMDStreamReport report{};
    WqMDGetReport(id_, &report, sizeof report);
    if (options_.from != 0 && !eofMarked_ && report.storedMs <= options_.from) return kGoOn;
    const uint32_t status = WqMDStartPlay(id_, options_.from);
    if (status == WQMD_ST_END_OF_STREAM) {
      return Fail(kCmd, "--from " + std::to_string(options_.from) + " lies beyond the end of the music", status);
    }
    if (status == WQMD_ERR_OPEN_FAILED) {
      char problem[1024];
      WqMDGetOutputOption("open-error", problem, sizeof problem, nullptr, 0);
      return Fail(kCmd, "cannot open " + outputName_ + (problem[0] == '\0' ? "" : ": " + std::string(problem)),
                  status);
    }
    if (status != WQMD_OK && status != WQMD_ST_NO_DATA) return Fail(kCmd, "cannot start the play", status);
    started_ = status == WQMD_OK;
    return kGoOn;
  }

  int Stop() {
    uint32_t position = 0;
    WqMDTerminatePlay(id_, &position);
    display_.End();
    std::fprintf(stderr, "stopped at %s\n", ClockText(position).c_str());
    return kExitInterrupted;
  }

  int Finished() {
    Close(kExitOk);
    // The synthesizer's last notes and reverb ring out before the program ends.
    WqMDWaitOutputTail(kTailWaitMs);
    if (eofMarked_ && offset_ != source_.bytes().size()) {
      return Fail(kCmd, Shown() + ": the stream was cut short", WQMD_ERR_CORRUPT);
    }
    return kExitOk;
  }

  void Show(const WqMDStreamReport& report) {
    WqMDPlayerStatus player{};
    WqMDStatus(&player, sizeof player);
    const uint32_t duration = player.playing ? player.duration : report.storedMs;
    // Below the backlog the engine plays breaks instead of music, until
    // enough has arrived or the stream is complete.
    const bool buffering =
        started_ && report.state == WQMD_STATE_PLAYING && !eofMarked_ && report.storedMs < backlog_;
    display_.Show(!started_ ? "waiting" : buffering ? "buffering" : StateName(report.state), report.position,
                  report.storedMs, duration, eofMarked_);
  }

  PlayOptions options_;
  StreamSource source_;
  LiveDisplay display_;
  std::string outputName_;
  uint32_t backlog_ = 0;
  uint32_t id_ = 0;
  bool streamOpen_ = false;
  size_t offset_ = 0;  // bytes the engine has consumed
  bool headerChecked_ = false;
  bool eofMarked_ = false;
  bool started_ = false;
  uint64_t begin_ = 0;
};

}  // namespace

int RunPlay(int argc, char** argv) {
  PlayCommand play;
  int exit = play.ParseOptions(argc, argv);
  if (exit == kGoOn) exit = play.OpenSource();
  if (exit == kGoOn) exit = play.ChooseOutput();
  if (exit == kGoOn) exit = play.OpenStream();
  if (exit == kGoOn) exit = play.Play();
  return play.Close(exit);
}

}  // namespace wqmd::cli
