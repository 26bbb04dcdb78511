// `wqmd render` against `fluidsynth -ni -F OUT.wav SF2 FILE.mid`, the same
// tune and SoundFont with FluidSynth's default synthesizer settings on both
// sides, each run as the program a user would run: the speed, and where the
// notes of a click track with tempo changes land (the spread of the onsets'
// distances from their times in the file).  Set WQMD_BENCH_TUNE to another
// .mid file and WQMD_BENCH_SF2 to another SoundFont if you like, and
// WQMD_BENCH_BASELINE to another build's wqmd to measure it beside.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/kru_stream.h"

namespace {

namespace fs = std::filesystem;

// An unset variable and one set to an empty string both give the fallback, so an empty
// WQMD_BENCH_BASELINE counts as no baseline.
std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string kTune = Env("WQMD_BENCH_TUNE", "/usr/share/games/openttd/baseset/openmsx/chuggachugga.mid");
const std::string kSoundFont = Env("WQMD_BENCH_SF2", "/usr/share/sounds/sf2/default-GM.sf2");
// The process id in the name keeps two runs at the same time out of each other's files; main
// removes the directory at the end.
const fs::path kScratch = fs::temp_directory_path() / ("wqmd_render_bench_" + std::to_string(getpid()));

// Runs a program with its output thrown away; answers its exit status.
int RunQuietly(std::vector<std::string> argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    // execvp wants a null-terminated array of pointers; these point into the child's own copy of
    // argv, which lives until the exec replaces the process.
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    // Reached when execvp fails. _exit skips the exit handlers and stdio buffers inherited from
    // the parent; 127 is the shell's status for a command not found, and callers take it as a
    // failure.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal has no exit status and gives -1, so a test against 0 catches
  // crashes too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The timed loop covers the whole life of the child process: its start, loading the SoundFont,
// rendering and writing the file. The length of the audio is read from the last file written,
// after the timing.
void Measure(benchmark::State& state, const std::vector<std::string>& argv, const fs::path& wav) {
  if (!fs::exists(kTune) || !fs::exists(kSoundFont)) {
    state.SkipWithError("tune or SoundFont missing (openttd-openmsx, timgm6mb-soundfont)");
    return;
  }
  fs::create_directories(kScratch);
  for (auto _ : state) {
    if (RunQuietly(argv) != 0) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
  }
  // Takes a 44-byte header, then 4 bytes a frame (two 16-bit channels) at 44100 frames a second:
  // 1764044 bytes are 10 seconds.
  const double seconds = static_cast<double>(fs::file_size(wav) - 44) / 4 / 44100;
  state.counters["audio_s"] = seconds;
  // kIsRate divides by the elapsed time, hence the product with the iterations: 10 renders of a
  // 120-second tune in 5 seconds give 240.
  state.counters["x_realtime"] = benchmark::Counter(seconds * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_WqmdRenderMid(benchmark::State& state) {
  const fs::path wav = kScratch / "wqmd.wav";
  Measure(state, {WQMD_CLI_PATH, "render", kTune, "-o", wav.string(), "--sf2", kSoundFont}, wav);
}

void BM_WqmdRenderKru(benchmark::State& state) {
  const fs::path kru = kScratch / "tune.kru";
  const fs::path wav = kScratch / "wqmd-kru.wav";
  fs::create_directories(kScratch);
  // The encoding stays outside the timed loop. The library may call this function several times
  // while it looks for an iteration count, and later calls reuse the file.
  if (!fs::exists(kru) && RunQuietly({WQMD_CLI_PATH, "encode", kTune, "-o", kru.string()}) != 0) {
    state.SkipWithError("wqmd encode failed");
    return;
  }
  Measure(state, {WQMD_CLI_PATH, "render", kru.string(), "-o", wav.string(), "--sf2", kSoundFont}, wav);
}

void BM_FluidSynthFastRender(benchmark::State& state) {
  const fs::path wav = kScratch / "fluidsynth.wav";
  Measure(state, {"fluidsynth", "-ni", "-F", wav.string(), kSoundFont, kTune}, wav);
}

// The click track: a wood block every quarter note at 96 ticks a quarter,
// under five tempos, none of whose quarters is a whole number of
// milliseconds past the first; the times of the clicks in seconds.
std::vector<uint8_t> ClickTrack(std::vector<double>* due) {
  std::vector<uint8_t> track;
  // Writes a MIDI variable-length number: seven bits a byte, highest group first, the top bit set
  // on all but the last byte. The groups are gathered lowest first and pushed in reverse, so 200
  // becomes 0x81 0x48; the do-while still gives one byte for 0.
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
  auto tempoEvent = [&](uint32_t delta, uint32_t us) {
    varLen(delta);
    track.insert(track.end(), {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                               static_cast<uint8_t>(us)});
  };
  tempoEvent(0, 500000);
  double now = 0;
  uint32_t tempo = 500000;
  // Ticks passed since the last event written, which become the next event's delta. The first 48
  // ticks at 500000 microseconds a quarter put the first click at 0.25 s.
  uint32_t carry = 48;
  for (uint32_t next : {500000u, 618557u, 419580u, 983607u, 333333u}) {
    // The first tempo in the list is already in force and needs no second event. At a change the
    // tempo event takes up the waiting 84 ticks, which must be timed at the old tempo before it is
    // replaced; carry then is 0, so the next click falls on the very tick of the change.
    if (next != tempo) {
      tempoEvent(carry, next);
      now += carry * tempo / 96e6;
      carry = 0;
      tempo = next;
    }
    for (int beat = 0; beat < 5; ++beat) {
      varLen(carry);
      track.insert(track.end(), {0x99, 76, 127});
      now += carry * tempo / 96e6;
      due->push_back(now);
      varLen(12);
      track.insert(track.end(), {0x89, 76, 0});
      now += 12 * tempo / 96e6;
      // The note lasts 12 ticks, so 84 more bring the next click to 96 ticks after this one.
      carry = 96 - 12;
    }
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  // Format 0, one track, division 96. The track's length comes next, high byte first, which is why
  // the track is built before the header.
  std::vector<uint8_t> smf = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
  const auto length = static_cast<uint32_t>(track.size());
  for (int shift : {24, 16, 8, 0}) smf.push_back(static_cast<uint8_t>(length >> shift));
  smf.insert(smf.end(), track.begin(), track.end());
  return smf;
}

// The louder channel of each frame of a 16-bit stereo WAV file.
std::vector<int> Levels(const fs::path& wav, uint32_t* rate) {
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int> levels;
  // Walks the RIFF chunks after the 12-byte file header, so the sound may start at any offset.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    // The sample rate lies 4 bytes into the chunk's contents, after the format tag and channel
    // count; with no "fmt " chunk the caller's value stays.
    if (bytes.compare(at, 4, "fmt ") == 0) std::memcpy(rate, bytes.data() + at + 12, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // The smaller of the stated and the present size, so a length field larger than the file
      // does not lead past its end.
      const size_t frames = std::min<size_t>(size, bytes.size() - at - 8) / 4;
      for (size_t i = 0; i < frames; ++i) {
        int16_t lr[2];
        std::memcpy(lr, bytes.data() + at + 8 + i * 4, 4);
        // Widened to int first, since the magnitude of -32768 does not fit in 16 bits.
        levels.push_back(std::max(std::abs(int{lr[0]}), std::abs(int{lr[1]})));
      }
      break;
    }
    // RIFF chunks of odd size are followed by a padding byte.
    at += 8 + size + (size & 1);
  }
  return levels;
}

// Renders the click track with a command and counts where its onsets lie:
// the spread of their distances from the clicks' times, in milliseconds.
void MeasureOnsets(benchmark::State& state, std::vector<std::string> argv, const fs::path& wav) {
  if (!fs::exists(kSoundFont)) {
    state.SkipWithError("no SoundFont (timgm6mb-soundfont)");
    return;
  }
  fs::create_directories(kScratch);
  std::vector<double> due;
  const std::vector<uint8_t> smf = ClickTrack(&due);
  const fs::path mid = kScratch / "clicks.mid";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program opens it.
  std::ofstream(mid, std::ios::binary).write(reinterpret_cast<const char*>(smf.data()),
                                             static_cast<std::streamsize>(smf.size()));
  // "CLICKS" in a command stands for the path of the MIDI file, which the callers do not know.
  for (std::string& arg : argv) {
    if (arg == "CLICKS") arg = mid.string();
  }
  for (auto _ : state) {
    if (RunQuietly(argv) != 0) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
  }
  uint32_t rate = 44100;
  const std::vector<int> levels = Levels(wav, &rate);
  // An eighth of the file's own peak, so that programs rendering at different loudness are judged
  // alike: a peak of 16000 gives 2000.
  const int threshold = *std::max_element(levels.begin(), levels.end()) / 8;
  // Both start outside the 20 ms window on either side, so the first click replaces them.
  double early = 1;
  double late = -1;
  for (double at : due) {
    // The clicks are at least 333 ms apart, so a window of 20 ms each way covers a single click's
    // time. The lower bound is held at 0 before the cast to an unsigned type.
    const auto from = static_cast<size_t>(std::max(0.0, at - 0.02) * rate);
    const auto to = std::min(levels.size(), static_cast<size_t>((at + 0.02) * rate));
    size_t frame = from;
    while (frame < to && levels[frame] < threshold) ++frame;
    if (frame == to) {
      state.SkipWithError("a click has no onset near its time");
      return;
    }
    early = std::min(early, static_cast<double>(frame) / rate - at);
    late = std::max(late, static_cast<double>(frame) / rate - at);
  }
  // A constant delay cancels out: onsets between 5 and 7 ms late have a spread of 2 ms.
  state.counters["spread_ms"] = (late - early) * 1000;
}

void BM_FluidSynthClickOnsets(benchmark::State& state) {
  const fs::path wav = kScratch / "fluidsynth-clicks.wav";
  MeasureOnsets(state, {"fluidsynth", "-ni", "-F", wav.string(), kSoundFont, "CLICKS"}, wav);
}

void BM_WqmdRenderClickOnsets(benchmark::State& state) {
  const fs::path wav = kScratch / "wqmd-clicks.wav";
  MeasureOnsets(state, {WQMD_CLI_PATH, "render", "CLICKS", "-o", wav.string(), "--sf2", kSoundFont}, wav);
}

// Another build's wqmd (WQMD_BENCH_BASELINE), for a before and after.
const std::string kBaseline = Env("WQMD_BENCH_BASELINE", "");

void BM_BaselineRenderClickOnsets(benchmark::State& state) {
  if (kBaseline.empty()) {
    state.SkipWithError("WQMD_BENCH_BASELINE names no other wqmd");
    return;
  }
  const fs::path wav = kScratch / "baseline-clicks.wav";
  MeasureOnsets(state, {kBaseline, "render", "CLICKS", "-o", wav.string(), "--sf2", kSoundFont}, wav);
}

void BM_BaselineRenderMid(benchmark::State& state) {
  if (kBaseline.empty()) {
    state.SkipWithError("WQMD_BENCH_BASELINE names no other wqmd");
    return;
  }
  const fs::path wav = kScratch / "baseline.wav";
  Measure(state, {kBaseline, "render", kTune, "-o", wav.string(), "--sf2", kSoundFont}, wav);
}

// The work happens in child processes, which this process's CPU time leaves out, hence real time
// throughout. The onset benchmarks take their result from the rendered file, so one iteration is
// enough.
BENCHMARK(BM_FluidSynthClickOnsets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BaselineRenderClickOnsets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WqmdRenderClickOnsets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BaselineRenderMid)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_FluidSynthFastRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_WqmdRenderMid)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_WqmdRenderKru)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With an error code remove_all does not throw, so a failed removal does not change the exit
  // status.
  std::error_code ignored;
  fs::remove_all(kScratch, ignored);
  return 0;
}
