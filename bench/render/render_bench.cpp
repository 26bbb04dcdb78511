// `wqmd render` against `fluidsynth -ni -F OUT.wav SF2 FILE.mid`, the same
// tune and SoundFont with FluidSynth's default synthesizer settings on both
// sides, each run as the program a user would run.  Set WQMD_BENCH_TUNE to
// another .mid file and WQMD_BENCH_SF2 to another SoundFont if you like.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/kru_stream.h"

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string kTune = Env("WQMD_BENCH_TUNE", "/usr/share/games/openttd/baseset/openmsx/chuggachugga.mid");
const std::string kSoundFont = Env("WQMD_BENCH_SF2", "/usr/share/sounds/sf2/default-GM.sf2");
const fs::path kScratch = fs::temp_directory_path() / ("wqmd_render_bench_" + std::to_string(getpid()));

// Runs a program with its output thrown away; answers its exit status.
int RunQuietly(std::vector<std::string> argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execvp(raw[0], raw.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
  const double seconds = static_cast<double>(fs::file_size(wav) - 44) / 4 / 44100;
  state.counters["audio_s"] = seconds;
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

BENCHMARK(BM_FluidSynthFastRender)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_WqmdRenderMid)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_WqmdRenderKru)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(kScratch, ignored);
  return 0;
}
