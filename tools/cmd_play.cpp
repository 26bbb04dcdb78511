#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <poll.h>
#include <time.h>
#include <unistd.h>
#endif
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "common.h"
#include "text_forms.h"
#include "kru_file.h"
#include "midi_encode.h"
#include "system_messages.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"

namespace wqmd::cli {
namespace {

constexpr char kHelp[] =
#ifdef _WIN32
    "Usage: wqmd play FILE... [--from MS] [--repeat N] [--backlog MS]\n"
    "                         [--rate BYTES_PER_S]\n"
#else
    "Usage: wqmd play FILE... [-p PORTS] [-a DRIVER] [--from MS] [--repeat N]\n"
    "                         [--backlog MS] [--rate BYTES_PER_S] [--verbose]\n"
#endif
    "       wqmd play -l\n"
    "\n"
    "Plays .kru or .mid files in turn (a .mid file is written to Kru in memory\n"
#ifdef _WIN32
    "first) on the MIDI mapper's output (winmm); FILE may be - for standard\n"
    "input, a Kru stream played as it arrives.  The bytes reach the engine piece by piece\n"
    "as they arrive; playback waits until enough music is stored (shown as\n"
    "buffering, with the bytes received), and bridges gaps in the data with\n"
    "short breaks (shown as waiting for data).  A stream whose last record is\n"
    "cut short plays its complete records, with a warning about the rest.\n"
    "Ctrl-C stops with every note off (exit status 130; 143 for SIGTERM).\n"
#else
    "first); FILE may be - for standard input, a Kru stream played as it\n"
    "arrives.  The bytes reach the engine piece by piece as they arrive; playback waits until\n"
    "enough music is stored (shown as buffering, with the bytes received), and\n"
    "bridges gaps in the data with short breaks (shown as waiting for data).\n"
    "A stream whose last record is cut short plays its complete records, with\n"
    "a warning about the rest.  Ctrl-C stops with every note off (exit status\n"
    "130; 143 for SIGTERM, 129 for SIGHUP), after a last line that says where.\n"
#endif
    "\n"
#ifdef _WIN32
    "  -l, --list              list the MIDI outputs and exit\n"
#else
    "  -l, --list              list the outputs, as aplaymidi -l does, and exit\n"
    "  -p, --port PORTS        play on this output instead of the mapper's: any\n"
    "                          port that -l lists (synth, jack:CLIENT:PORT, or an\n"
    "                          ALSA sequencer port as aplaymidi takes it:\n"
    "                          CLIENT:PORT, a client number, a client name or the\n"
    "                          start of one), or jack (the first JACK MIDI port\n"
    "                          that is a synthesizer, else the first); of a\n"
    "                          comma-separated list, the first that is there\n"
    "  -a, --audio-driver DRIVER\n"
    "                          play on the embedded synthesizer with this audio\n"
    "                          driver (alsa, pulseaudio, jack, ...), beside\n"
    "                          WQMD_AUDIO_DRIVER; its file driver is render's\n"
    "                          work ('wqmd render')\n"
#endif
    "  --from MS               start MS milliseconds into the music (of the first\n"
    "                          FILE; the others play from their start)\n"
    "  --repeat N              play the music N times through (default 1)\n"
    "  --backlog MS            music to store before playback starts\n"
    "                          (default 4500 ms, or the profile's OriginalBacklog)\n"
    "  --rate BYTES_PER_S      hand the bytes to the engine no faster than this,\n"
    "                          as a slow link would\n"
#ifndef _WIN32
    "  --verbose               show what FluidSynth and ALSA print themselves,\n"
    "                          and the meta events a .mid file's Kru stream drops\n"
#endif
    "  -h, --help              show this help\n"
#ifndef _WIN32
    "\n"
    "The output is chosen by WQMD_MIDI_OUT (synth, alsa:CLIENT:PORT, jack,\n"
    "jack:CLIENT:PORT, none), else ALSA_OUTPUT_PORTS, else the embedded\n"
    "synthesizer when a SoundFont and an audio device are there, else the first\n"
    "sequencer port that is a synthesizer, else the first JACK MIDI port that\n"
    "is a synthesizer; 'wqmd devices' shows the choice.  JACK_DEFAULT_SERVER\n"
    "names the JACK server; none is started.  Without any output,\n"
    "'wqmd render FILE' writes the tune to a WAV file instead.\n"
#endif
    ;

constexpr uint32_t kTickMs = 10;
constexpr size_t kStdinChunk = 65536;

// The signal that stopped the play (SIGINT, SIGTERM, SIGHUP), 0 while none
// did; the exit status is then 128 and its number, as a shell reports it.
volatile sig_atomic_t interrupted = 0;

void OnInterrupt(int signal) { interrupted = signal; }

int InterruptedExit() { return 128 + interrupted; }

#ifdef _WIN32
uint64_t NowMs() { return GetTickCount64(); }

void SleepUntilMs(uint64_t ms) {
  for (uint64_t now = NowMs(); now < ms && !interrupted; now = NowMs()) Sleep(static_cast<DWORD>(ms - now));
}

// What standard input holds now, without waiting: a pipe says how much; a
// file has it all.  Answers the bytes read, 0 at the end, -1 on a failure.
int ReadStdinNow(uint8_t* buffer, size_t size, bool* none) {
  *none = false;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (GetFileType(input) == FILE_TYPE_PIPE) {
    DWORD available = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    if (available == 0) {
      *none = true;
      return 0;
    }
    size = std::min<size_t>(size, available);
  }
  return _read(0, buffer, static_cast<unsigned>(std::min<size_t>(size, 0x7FFFFFFF)));
}
#else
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
#endif

// The bytes of the stream as they become available: all at once from a
// file, as they arrive from standard input.
class StreamSource {
 public:
  bool OpenFile(const std::string& path, bool verbose, std::string* error, uint32_t* status) {
    LoadedStream stream;
    if (!LoadStream(path, &stream, error, status)) return false;
    bytes_ = std::move(stream.bytes);
    ended_ = true;
    const std::string& dropped = verbose ? stream.verboseDropAccount : stream.dropAccount;
    if (!dropped.empty()) std::fprintf(stderr, "wqmd play: %s: %s\n", path.c_str(), dropped.c_str());
    if (!stream.timingWarning.empty()) {
      std::fprintf(stderr, "wqmd play: %s: warning: %s\n", path.c_str(), stream.timingWarning.c_str());
    }
    return true;
  }

  void OpenStdin(bool verbose) {
    streaming_ = true;
    verbose_ = verbose;
  }

  // Takes what standard input has now, without waiting; a Standard MIDI File
  // is read whole and written to Kru first.
  bool Poll(std::string* error, uint32_t* status) {
    if (!streaming_ || ended_) return true;
    for (size_t taken = 0; taken < kStdinChunk * 16;) {
      uint8_t chunk[kStdinChunk];
#ifdef _WIN32
      bool none = false;
      const int n = ReadStdinNow(chunk, sizeof chunk, &none);
      if (none) break;
#else
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      if (poll(&fd, 1, 0) <= 0) break;
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
#endif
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
    *status = EncodeMidi(midi, true, &encoding, /*inexact=*/true);
    if (*status != WQMD_OK) {
      *error = "standard input: cannot write it as a Kru stream: " + encoding.problem + " (" +
               WqMDStatusName(*status) + ")";
      return false;
    }
    bytes_ = std::move(encoding.kru);
    ended_ = true;
    if (const std::string dropped = DropAccount(encoding, verbose_); !dropped.empty()) {
      std::fprintf(stderr, "wqmd play: standard input: %s\n", dropped.c_str());
    }
    if (encoding.inexact) {
      std::fprintf(stderr, "wqmd play: standard input: warning: its timing is kept only approximately: %s\n",
                   encoding.timingNote.c_str());
    }
    return true;
  }

  std::vector<uint8_t> bytes_;
  bool streaming_ = false;
  bool verbose_ = false;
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

  void Show(const char* state, uint32_t position, uint32_t stored, uint32_t duration, bool complete,
            const std::string& extra) {
    const uint64_t now = NowMs();
    if (!terminal_ && now < nextLine_) return;
    nextLine_ = now + 1000;
    const std::string total = complete ? ClockText(duration) : ClockText(stored) + "+";
    char line[200];
    std::snprintf(line, sizeof line, "%-9s %s / %s  stored %s%s", state, ClockText(position).c_str(), total.c_str(),
                  ClockText(stored).c_str(), extra.c_str());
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
// A play of a stream still arriving whose position has stood still this
// long, with little music stored ahead of it (less than the backlog, or
// than the pauses that the ring's four buffers can hold), is in a break: the
// engine plays pauses until more music is stored.
constexpr uint64_t kStillMs = 300;
constexpr uint32_t kBreaksAheadMs = 2500;

// The embedded synthesizer's output word.
constexpr const char* kSynth = "synth";

struct PlayOptions {
  std::vector<std::string> paths;
  std::string port;  // empty: the mapper's output
  std::string audioDriver;
  bool list = false;
  bool verbose = false;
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
                                {
#ifndef _WIN32
                                 // The ALSA port and the synthesizer's driver: POSIX outputs.
                                 {"port", 'p', true},
                                 {"audio-driver", 'a', true},
                                 {"verbose", 0, false},
#endif
                                 {"list", 'l', false},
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
    options_.list = args.Has("list");
    options_.verbose = args.Has("verbose");
    if (options_.list) return args.operands.empty() ? kGoOn : UsageError(kCmd, "-l takes no FILE");
    if (args.operands.empty()) return UsageError(kCmd, "expects a FILE (.kru, .mid or - for standard input)");
    if (std::count(args.operands.begin(), args.operands.end(), "-") > 1) {
      return UsageError(kCmd, "standard input (-) can be played once");
    }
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
    options_.paths = args.operands;

    // From here on Ctrl-C ends the play cleanly instead of killing the process.
#ifdef _WIN32
    signal(SIGINT, OnInterrupt);
    signal(SIGTERM, OnInterrupt);
#else
    struct sigaction action{};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int stop : {SIGINT, SIGTERM, SIGHUP}) sigaction(stop, &action, nullptr);
#endif

    if (args.Has("port")) {
      options_.port = args.Get("port");
      if (options_.port.empty()) return UsageError(kCmd, "-p takes CLIENT:PORT, a client name, or a list of them");
    }
    if (args.Has("audio-driver")) {
      options_.audioDriver = args.Get("audio-driver");
      if (options_.audioDriver.empty()) return UsageError(kCmd, "-a takes the name of an audio driver");
      // The synthesizer's file driver writes ./fluidsynth.wav, over whatever
      // has that name; a render writes a file by the rules of every output.
      if (options_.audioDriver == "file") {
        return UsageError(kCmd, "-a file would write ./fluidsynth.wav; 'wqmd render FILE -o OUT.wav' writes the "
                                "tune to a WAV file");
      }
      if (!options_.port.empty() && options_.port != kSynth) {
        return UsageError(kCmd, "-a is the embedded synthesizer's audio driver; it does not go with -p " +
                                    options_.port);
      }
      if (options_.port.empty()) options_.port = kSynth;
    }
    return kGoOn;
  }

  bool listing() const { return options_.list; }
  // --from is for the first file; the next ones play from their start.
  void StartFromTheBeginning() { options_.from = 0; }
  bool verbose() const { return options_.verbose; }
  const std::vector<std::string>& paths() const { return options_.paths; }

  // Starts the play of the next file afresh.
  void BeginFile(const std::string& path) {
    path_ = path;
    source_ = StreamSource{};
    display_ = LiveDisplay{};
    id_ = 0;
    streamOpen_ = false;
    offset_ = 0;
    headerChecked_ = false;
    eofMarked_ = false;
    started_ = false;
    cutShort_ = false;
    begin_ = 0;
    arrived_ = 0;
    lastPosition_ = 0;
    positionSince_ = 0;
  }

  // The outputs as aplaymidi -l shows the sequencer's ports.
  int ListOutputs() {
    const uint32_t started = StartOnTheSystem();
    if (started != WQMD_OK) return Fail(kCmd, "cannot start the library", started);
    std::printf(" Port    Client name                      Port name\n");
    for (const auto& fields : OutputLines()) {
      if (fields.size() < 3) continue;
      std::string port = fields[1];
      if (port.rfind("alsa:", 0) == 0) port = port.substr(5);
      std::string client = fields[2];
      std::string portName;
      if (const size_t colon = client.find(": "); colon != std::string::npos) {
        portName = client.substr(colon + 2);
        client.resize(colon);
      }
      std::printf("%7s  %-32s %s\n", port.c_str(), client.c_str(), portName.c_str());
    }
    WqMDShutDown();
    return kExitOk;
  }

  // A file is read (and written to Kru) whole and checked before an output
  // opens; standard input is checked as its header arrives.
  int OpenSource() {
    if (path_ == "-") {
      source_.OpenStdin(options_.verbose);
    } else {
      std::string error;
      uint32_t status = WQMD_OK;
      if (!source_.OpenFile(path_, options_.verbose, &error, &status)) return FailText(kCmd, error);
      KruLayout layout;
      std::string problem;
      status = ScanKru(source_.bytes(), &layout, &problem);
      if (status != WQMD_OK) return Fail(kCmd, Shown() + ": " + problem, status);
      // A last record cut short is left out, with a warning, as it is from
      // standard input; a stream of no complete record has nothing to play.
      if (layout.trailingBytes != 0 && layout.recordBytes == 0) {
        return Fail(kCmd, Shown() + ": the stream holds no complete record", WQMD_ERR_CORRUPT);
      }
      if (layout.trailingBytes != 0) WarnCutShort(layout.trailingBytes);
      // Music the engine would refuse is refused before an output opens.
      uint32_t duration = 0;
      status = WqMDGetStreamInfo(source_.bytes().data(), static_cast<uint32_t>(source_.bytes().size()), &duration);
      if (status != WQMD_OK) return Fail(kCmd, Shown() + ": cannot measure the music", status);
      headerChecked_ = true;
    }
    return interrupted ? InterruptedExit() : kGoOn;
  }

  // The output the library plays on: the port asked for, else the mapper's,
  // looked for anew now rather than when the library was loaded.
  int ChooseOutput() {
    const uint32_t started = StartOnTheSystem();
    if (started != WQMD_OK) return Fail(kCmd, "cannot start the library", started);
    if (!options_.audioDriver.empty()) {
      const uint32_t set = WqMDSetOutputOption("audio-driver", options_.audioDriver.c_str());
      if (set != WQMD_OK) return Fail(kCmd, "-a " + options_.audioDriver, set);
    }
    char name[64];
    char why[1024];
    if (options_.port.empty()) {
      const uint32_t selected = WqMDSelectOutput(nullptr);
      if (selected != WQMD_OK) return Fail(kCmd, "cannot choose the mapper's output", selected);
      WqMDGetOutputChoice(name, sizeof name, why, sizeof why);
      if (!DeviceAvailable()) return NoOutput(std::string("no MIDI output: ") + why);
    } else {
      // Of a list of ports, as aplaymidi takes it, the first that is there.
      bool found = false;
      for (size_t start = 0; !found && start <= options_.port.size();) {
        size_t comma = options_.port.find(',', start);
        if (comma == std::string::npos) comma = options_.port.size();
        const std::string address = options_.port.substr(start, comma - start);
        start = comma + 1;
        if (address.empty()) continue;
        const uint32_t selected = WqMDSelectOutput(OutputWord(address).c_str());
        if (selected != WQMD_OK) return Fail(kCmd, "-p " + address, selected);
        found = DeviceAvailable();
      }
      if (!found) {
        WqMDGetOutputChoice(name, sizeof name, why, sizeof why);
        const std::string what =
            options_.port == kSynth ? "the embedded synthesizer cannot play: " + std::string(why)
                                    : "no output of that address is there";
        return NoOutput((options_.audioDriver.empty() ? "-p " + options_.port : "-a " + options_.audioDriver) +
                        ": " + what);
      }
      WqMDGetOutputChoice(name, sizeof name, why, sizeof why);
    }
    outputName_ = name;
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
      if (int exit = CheckOutput(); exit != kGoOn) return exit;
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

  std::string Shown() const { return ShownName(path_); }

  void WarnCutShort(size_t bytes) {
    display_.End();
    std::fprintf(stderr, "wqmd play: %s: the last %zu bytes are an incomplete record and are not played\n",
                 Shown().c_str(), bytes);
    cutShort_ = true;
  }

  // The outputs the library lists, each line's fields (ID, NAME,
  // DESCRIPTION, ...).
  static std::vector<std::vector<std::string>> OutputLines() {
    uint32_t needed = 0;
    WqMDListOutputs(nullptr, 0, &needed);
    std::string list(needed, '\0');
    WqMDListOutputs(list.data(), needed, nullptr);
    list.resize(std::strlen(list.c_str()));
    std::vector<std::vector<std::string>> lines;
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find('\n', start);
      if (end == std::string::npos) end = list.size();
      std::vector<std::string> fields;
      for (size_t at = start;;) {
        const size_t tab = list.find('\t', at);
        if (tab == std::string::npos || tab > end) {
          fields.push_back(list.substr(at, end - at));
          break;
        }
        fields.push_back(list.substr(at, tab - at));
        at = tab + 1;
      }
      start = end + 1;
      lines.push_back(std::move(fields));
    }
    return lines;
  }

  // The words -p takes: an output -l lists by its own name (synth), JACK's
  // words (jack, jack:CLIENT:PORT, there or not), else an ALSA sequencer
  // address.
  static std::string OutputWord(const std::string& address) {
    if (address == kSynth || address == "jack" || address.rfind("jack:", 0) == 0) return address;
    for (const auto& fields : OutputLines()) {
      if (fields.size() >= 2 && fields[1] == address && address.rfind("alsa:", 0) != 0) return address;
    }
    return "alsa:" + address;
  }

  // No output to play on: what went wrong, once, and the ways forward.
  int NoOutput(const std::string& what, uint32_t status = WQMD_ERR_NO_OUTPUT) const {
    const char* choose = options_.port.empty() ? "-p PORT or WQMD_MIDI_OUT chooses another output" : "-p PORT chooses another output";
    std::fprintf(stderr,
                 "wqmd %s: %s (%s)\n"
                 "wqmd %s: 'wqmd render FILE' writes the tune to a WAV file instead; %s ('wqmd play -l' lists "
                 "them)\n",
                 kCmd, what.c_str(), WqMDStatusName(status), kCmd, choose);
    return kExitFailure;
  }

  static bool DeviceAvailable() {
    WqMDPlayerStatus player{};
    WqMDStatus(&player, sizeof player);
    return player.deviceAvailable != 0;
  }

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
    arrived_ = arrived;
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
      if (offset_ != bytes.size() && !cutShort_) WarnCutShort(bytes.size() - offset_);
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
      return NoOutput("cannot open " + outputName_ + (problem[0] == '\0' ? "" : ": " + std::string(problem)), status);
    }
    if (status != WQMD_OK && status != WQMD_ST_NO_DATA) return Fail(kCmd, "cannot start the play", status);
    started_ = status == WQMD_OK;
    return kGoOn;
  }

  // An output whose server went away ends the play with its reason.
  int CheckOutput() {
    char problem[1024];
    if (WqMDGetOutputOption("output-error", problem, sizeof problem, nullptr, 0) != WQMD_OK || problem[0] == '\0') {
      return kGoOn;
    }
    uint32_t position = 0;
    WqMDTerminatePlay(id_, &position);
    display_.End();
    return FailText(kCmd, outputName_ + " stopped working at " + ClockText(position) + ": " + problem);
  }

  int Stop() {
    uint32_t position = 0;
    WqMDTerminatePlay(id_, &position);
    display_.End();
    std::fprintf(stderr, "stopped at %s\n", ClockText(position).c_str());
    return InterruptedExit();
  }

  int Finished() {
    Close(kExitOk);
    // The synthesizer's last notes and reverb ring out before the program ends.
    WqMDWaitOutputTail(kTailWaitMs);
    if (cutShort_) return Fail(kCmd, Shown() + ": the stream was cut short", WQMD_ERR_CORRUPT);
    return kExitOk;
  }

  void Show(const WqMDStreamReport& report) {
    WqMDPlayerStatus player{};
    WqMDStatus(&player, sizeof player);
    const uint32_t duration = player.playing ? player.duration : report.storedMs;
    // Before the music starts the engine holds back until the backlog is
    // stored (or the stream is complete); once the music stored so far has
    // played, it plays breaks until more arrives.
    const bool incomplete = started_ && report.state == WQMD_STATE_PLAYING && !eofMarked_;
    const bool buffering = incomplete && report.position == 0 && report.storedMs < backlog_;
    const uint64_t now = NowMs();
    if (report.position != lastPosition_) {
      lastPosition_ = report.position;
      positionSince_ = now;
    }
    const bool breaking = incomplete && !buffering && now - positionSince_ >= kStillMs &&
                          report.storedMs < uint64_t{report.position} + std::max(backlog_, kBreaksAheadMs);
    const char* state = !started_ ? "waiting" : buffering ? "buffering" : breaking ? "waiting for data"
                                                                                : StateName(report.state);
    const std::string received = !started_ || buffering || breaking
                                     ? "  received " + std::to_string(arrived_) + " bytes"
                                     : "";
    display_.Show(state, report.position, report.storedMs, duration, eofMarked_, received);
  }

  PlayOptions options_;
  StreamSource source_;
  LiveDisplay display_;
  std::string path_;
  std::string outputName_;
  uint32_t backlog_ = 0;
  uint32_t id_ = 0;
  bool streamOpen_ = false;
  size_t offset_ = 0;  // bytes the engine has consumed
  bool headerChecked_ = false;
  bool eofMarked_ = false;
  bool started_ = false;
  bool cutShort_ = false;  // the last record is incomplete and not played
  uint64_t begin_ = 0;
  size_t arrived_ = 0;      // bytes that have reached the engine's side (at --rate, as a slow link)
  uint32_t lastPosition_ = 0;
  uint64_t positionSince_ = 0;  // when the position last moved
};

}  // namespace

int RunPlay(int argc, char** argv) {
  PlayCommand play;
  int exit = play.ParseOptions(argc, argv);
  if (exit != kGoOn) return exit;
  QuietSystemMessages(play.verbose());
  if (play.listing()) return play.ListOutputs();
  // The files in turn; one that cannot be played is reported and passed
  // over, an interrupt ends them all.
  bool outputChosen = false;
  int worst = kExitOk;
  for (const std::string& path : play.paths()) {
    play.BeginFile(path);
    exit = play.OpenSource();
    if (exit == kGoOn && !outputChosen) {
      exit = play.ChooseOutput();
      outputChosen = exit == kGoOn;
      if (!outputChosen) return play.Close(exit);
    }
    if (exit == kGoOn) exit = play.OpenStream();
    if (exit == kGoOn) exit = play.Play();
    exit = play.Close(exit);
    if (interrupted) return InterruptedExit();
    if (exit != kExitOk) worst = exit;
    play.StartFromTheBeginning();
  }
  return worst;
}

}  // namespace wqmd::cli
