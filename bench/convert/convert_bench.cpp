// WqMDKruToMid over the corpus beside, in the same run, the time two parsers
// that are not ours (mido, midicsv) take to read the files it writes.
//
// KruToMid/1 (compressed) and KruToMid/0 (plain): every corpus file's Kru
// stream converted once per iteration through WqMDKruToMid into a buffer
// that is large enough; bytes_per_second counts the stream bytes in,
// smf_bytes_per_second the file bytes out.
// MidoParse: one python3 process parses every converted file with
// mido.MidiFile, a number of passes, timing the parsing alone inside the
// process (manual time, per pass over the corpus).
// MidicsvParse: midicsv run on every converted file, its CSV thrown away;
// wall time per pass, process start included.  MidicsvStart gives the cost
// of one process start on an empty file, times the number of files, so the
// parsing share can be told apart.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/kru_stream.h"
#include "wqmd.h"
#include "wqmd_ext.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr const char* kCorpus = "/usr/share/games/openttd/baseset/openmsx";

struct Corpus {
  std::vector<Bytes> streams;  // compressed, as our writer writes by default
  std::vector<Bytes> plainStreams;
  uint64_t plainStreamBytes = 0;
  std::vector<uint32_t> capacities;  // the size of each converted file
  std::vector<std::string> smfPaths;
  std::string emptySmf;
  uint64_t streamBytes = 0;
  uint64_t smfBytes = 0;
  fs::path dir;
};

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const Corpus& TheCorpus() {
  static Corpus corpus = [] {
    Corpus c;
    WqMDStartUp();
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kCorpus, error)) {
      if (entry.path().extension() == ".mid") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    c.dir = fs::temp_directory_path() / ("wqmd_convert_bench_" + std::to_string(getpid()));
    fs::create_directories(c.dir);
    for (const auto& file : files) {
      const Bytes smf = ReadFile(file);
      Bytes stream = wqmd::bench::WriteKru(smf);
      Bytes plain = wqmd::bench::WriteKru(smf, WQMD_WRITE_PLAIN);
      if (stream.empty() || plain.empty()) continue;
      Bytes out(16 * smf.size() + 1024);
      uint32_t size = 0;
      if (WqMDKruToMidEx(stream.data(), static_cast<uint32_t>(stream.size()), out.data(),
                         static_cast<uint32_t>(out.size()), &size, nullptr) != WQMD_OK) {
        continue;
      }
      out.resize(size);
      const fs::path converted = c.dir / file.filename();
      WriteFile(converted, out);
      c.smfPaths.push_back(converted.string());
      c.capacities.push_back(size);
      c.streamBytes += stream.size();
      c.smfBytes += size;
      c.streams.push_back(std::move(stream));
      c.plainStreamBytes += plain.size();
      c.plainStreams.push_back(std::move(plain));
    }
    const Bytes empty = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 120,
                         'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    c.emptySmf = (c.dir / "empty.mid").string();
    WriteFile(c.emptySmf, empty);
    return c;
  }();
  return corpus;
}

// Runs argv with stdout to /dev/null (or to the given file); its exit status.
int Run(const std::vector<std::string>& args, const char* stdoutPath = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Argument 1: the compressed streams; 0: the plain ones (no decompression).
void KruToMid(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  const bool compressed = state.range(0) != 0;
  const std::vector<Bytes>& streams = compressed ? corpus.streams : corpus.plainStreams;
  if (corpus.streams.empty()) {
    state.SkipWithError("no corpus (Debian package openttd-openmsx)");
    return;
  }
  Bytes output(*std::max_element(corpus.capacities.begin(), corpus.capacities.end()));
  for (auto _ : state) {
    for (const Bytes& stream : streams) {
      uint32_t size = 0;
      const uint32_t status = WqMDKruToMid(stream.data(), static_cast<uint32_t>(stream.size()), output.data(),
                                           static_cast<uint32_t>(output.size()), &size);
      benchmark::DoNotOptimize(status);
      benchmark::DoNotOptimize(output.data());
    }
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * (compressed ? corpus.streamBytes : corpus.plainStreamBytes)));
  state.SetLabel(compressed ? "compressed" : "plain");
  state.counters["smf_bytes_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * corpus.smfBytes), benchmark::Counter::kIsRate,
                         benchmark::Counter::kIs1024);
  state.counters["files"] = static_cast<double>(corpus.streams.size());
}
BENCHMARK(KruToMid)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

std::string PythonWithMido() {
  for (const char* candidate : {"/usr/bin/python3", "python3"}) {
    if (Run({candidate, "-c", "import mido"}, "/dev/null") == 0) return candidate;
  }
  return "";
}

void MidoParse(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  const std::string python = PythonWithMido();
  if (corpus.smfPaths.empty() || python.empty()) {
    state.SkipWithError("no corpus or no python3-mido");
    return;
  }
  constexpr int kPasses = 5;
  // The script times only the parsing and prints seconds per pass.
  const std::string script =
      "import sys, time, mido\n"
      "paths = sys.argv[2:]\n"
      "best = None\n"
      "for _ in range(int(sys.argv[1])):\n"
      "    start = time.perf_counter()\n"
      "    for p in paths: mido.MidiFile(p)\n"
      "    spent = time.perf_counter() - start\n"
      "    best = spent if best is None else min(best, spent)\n"
      "print(best)\n";
  const fs::path result = corpus.dir / "mido_seconds.txt";
  for (auto _ : state) {
    std::vector<std::string> args = {python, "-c", script, std::to_string(kPasses)};
    args.insert(args.end(), corpus.smfPaths.begin(), corpus.smfPaths.end());
    if (Run(args, result.c_str()) != 0) {
      state.SkipWithError("mido failed to parse the converted files");
      return;
    }
    double seconds = 0;
    std::ifstream(result) >> seconds;
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.smfBytes));
}
BENCHMARK(MidoParse)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

void MidicsvRuns(benchmark::State& state, bool emptyFile) {
  const Corpus& corpus = TheCorpus();
  if (corpus.smfPaths.empty() || Run({"midicsv", corpus.emptySmf}) != 0) {
    state.SkipWithError("no corpus or no midicsv");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : corpus.smfPaths) {
      if (Run({"midicsv", emptyFile ? corpus.emptySmf : path}) != 0) {
        state.SkipWithError("midicsv failed on a converted file");
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (!emptyFile) state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.smfBytes));
}
void MidicsvParse(benchmark::State& state) { MidicsvRuns(state, false); }
void MidicsvStart(benchmark::State& state) { MidicsvRuns(state, true); }
BENCHMARK(MidicsvParse)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(MidicsvStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const Corpus& corpus = TheCorpus();
  std::error_code error;
  fs::remove_all(corpus.dir, error);
  WqMDShutDown();
  return 0;
}
