// Two or more builds of the shared library side by side in one run: each is
// loaded on its own (dlopen, local symbols) and runs the same work on the
// same corpus streams through the public interface, so that a change can be
// measured against an older commit on one machine state.
//
//   compare_builds NAME=LIBRARY... [Google Benchmark flags]
//   compare_builds --passes OP FORM COUNT NAME=LIBRARY [WRITER=LIBRARY]
//
// The corpus streams are written once by the first library that has the
// writer (WqMDMidToKru), so every build reads the same bytes.  OP is one of
// input, info, events, convert; FORM plain or compressed.  With --passes the
// first build alone runs the work, COUNT times in RunPasses after one
// warm-up pass (a second build given only writes the corpus), for
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*RunPasses*'
//
// input:   every stream into the store (WqMDOpen, WqMDInputStream in 1 KiB
//          pieces, WqMDSetEOFMark, WqMDClose); the store measures each block.
// info:    WqMDGetStreamInfo of every stream (the playing time, block by block).
// events:  every event through a Raw handle, 512 a call (WqMDRawDecode).
// convert: WqMDKruToMid of every stream.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wqmd.h"
#include "wqmd_ext.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr const char* kCorpusDir = "/usr/share/games/openttd/baseset/openmsx";
constexpr size_t kPiece = 1024;

struct Build {
  std::string name;
  void* library = nullptr;
  decltype(&WqMDOpen) open = nullptr;
  decltype(&WqMDInputStream) input = nullptr;
  decltype(&WqMDSetEOFMark) setEof = nullptr;
  decltype(&WqMDClose) close = nullptr;
  decltype(&WqMDGetStreamInfo) streamInfo = nullptr;
  decltype(&WqMDRawOpen) rawOpen = nullptr;
  decltype(&WqMDRawDecode) rawDecode = nullptr;
  decltype(&WqMDRawClose) rawClose = nullptr;
  decltype(&WqMDKruToMid) kruToMid = nullptr;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "compare_builds: %s\n", what.c_str());
  std::exit(1);
}

template <typename F>
void Bind(const Build& build, F& f, const char* name) {
  f = reinterpret_cast<F>(dlsym(build.library, name));
  if (f == nullptr) Fail(build.name + " has no " + name);
}

Build Load(const std::string& argument) {
  const size_t eq = argument.find('=');
  if (eq == std::string::npos || eq == 0) Fail("not NAME=LIBRARY: " + argument);
  Build build;
  build.name = argument.substr(0, eq);
  // A path with a slash, so that the library is loaded from that file and
  // not taken for one of the same name that is loaded already.
  const std::string path = fs::absolute(argument.substr(eq + 1)).string();
  build.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (build.library == nullptr) Fail(dlerror());
  Bind(build, build.open, "WqMDOpen");
  Bind(build, build.input, "WqMDInputStream");
  Bind(build, build.setEof, "WqMDSetEOFMark");
  Bind(build, build.close, "WqMDClose");
  Bind(build, build.streamInfo, "WqMDGetStreamInfo");
  Bind(build, build.rawOpen, "WqMDRawOpen");
  Bind(build, build.rawDecode, "WqMDRawDecode");
  Bind(build, build.rawClose, "WqMDRawClose");
  Bind(build, build.kruToMid, "WqMDKruToMid");
  decltype(&WqMDStartUp) startUp = nullptr;
  Bind(build, startUp, "WqMDStartUp");
  startUp();
  return build;
}

std::vector<Build> builds;
std::vector<Bytes> streams[2];  // [0] plain blocks, [1] compressed
size_t outputCapacity = 0;

bool WriteCorpus(const Build& writer) {
  auto bound = reinterpret_cast<decltype(&WqMDMidToKruBound)>(dlsym(writer.library, "WqMDMidToKruBound"));
  auto write = reinterpret_cast<decltype(&WqMDMidToKru)>(dlsym(writer.library, "WqMDMidToKru"));
  if (bound == nullptr || write == nullptr) return false;
  std::vector<fs::path> paths;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kCorpusDir, error)) {
    if (entry.path().extension() == ".mid") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    const Bytes smf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto size = static_cast<uint32_t>(smf.size());
    for (int compressed = 0; compressed < 2; ++compressed) {
      Bytes stream(bound(size));
      uint32_t written = 0;
      if (write(smf.data(), size, compressed ? 0 : WQMD_WRITE_PLAIN, stream.data(),
                static_cast<uint32_t>(stream.size()), &written, nullptr) != WQMD_OK) {
        Fail("the writer refused " + path.string());
      }
      stream.resize(written);
      streams[compressed].push_back(std::move(stream));
    }
    outputCapacity = std::max(outputCapacity, 16 * smf.size() + 1024);
  }
  if (streams[0].empty()) Fail(std::string("no corpus in ") + kCorpusDir + " (install openttd-openmsx)");
  return true;
}

uint64_t Input(const Build& build, int form) {
  static Bytes call;
  uint64_t taken = 0;
  for (const Bytes& stream : streams[form]) {
    call.resize(std::max(call.size(), stream.size() + kPiece));
    uint32_t id = 0;
    if (build.open(&id) != WQMD_OK) Fail(build.name + ": WqMDOpen refused");
    size_t pending = 0;
    for (size_t at = 0; at < stream.size();) {
      const size_t take = std::min(kPiece, stream.size() - at);
      std::memcpy(call.data() + pending, stream.data() + at, take);
      at += take;
      pending += take;
      uint32_t consumed = 0;
      if (build.input(id, call.data(), static_cast<uint32_t>(pending), &consumed) != WQMD_OK) {
        Fail(build.name + ": WqMDInputStream refused");
      }
      std::memmove(call.data(), call.data() + consumed, pending - consumed);
      pending -= consumed;
      taken += consumed;
    }
    build.setEof(id);
    build.close(id);
  }
  return taken;
}

uint64_t Info(const Build& build, int form) {
  uint64_t total = 0;
  for (const Bytes& stream : streams[form]) {
    uint32_t ms = 0;
    if (build.streamInfo(stream.data(), static_cast<uint32_t>(stream.size()), &ms) != WQMD_OK) {
      Fail(build.name + ": WqMDGetStreamInfo refused");
    }
    total += ms;
  }
  return total;
}

uint64_t Events(const Build& build, int form) {
  static std::vector<WqMDMidiEvent> events(512);
  uint64_t sum = 0;
  for (const Bytes& stream : streams[form]) {
    WqMDRawOpenRecord open{sizeof(WqMDRawOpenRecord), 0};
    WqMDRawHandle handle = nullptr;
    if (build.rawOpen(&handle, &open) != WQMD_OK) Fail(build.name + ": WqMDRawOpen refused");
    const uint8_t* data = stream.data();
    auto left = static_cast<uint32_t>(stream.size());
    for (;;) {
      uint32_t count = 0;
      uint32_t consumed = 0;
      if (build.rawDecode(handle, data, left, events.data(), static_cast<uint32_t>(events.size()), &count,
                          &consumed) != WQMD_OK) {
        break;
      }
      for (uint32_t i = 0; i < count; ++i) sum += events[i].delay + (events[i].message & 0xFF);
      data += consumed;
      left -= consumed;
      if (count == 0 && (consumed == 0 || left == 0)) break;
    }
    build.rawClose(handle);
  }
  return sum;
}

uint64_t Convert(const Build& build, int form) {
  static Bytes output;
  output.resize(outputCapacity);
  uint64_t total = 0;
  for (const Bytes& stream : streams[form]) {
    uint32_t size = 0;
    if (build.kruToMid(stream.data(), static_cast<uint32_t>(stream.size()), output.data(),
                       static_cast<uint32_t>(output.size()), &size) != WQMD_OK) {
      Fail(build.name + ": WqMDKruToMid refused");
    }
    total += size;
  }
  return total;
}

using Work = uint64_t (*)(const Build&, int);

struct NamedWork {
  const char* name;
  Work work;
};
constexpr NamedWork kWork[] = {{"input", Input}, {"info", Info}, {"events", Events}, {"convert", Convert}};
constexpr const char* kForms[] = {"plain", "compressed"};

Work WorkNamed(const std::string& name) {
  for (const NamedWork& w : kWork) {
    if (name == w.name) return w.work;
  }
  Fail("no work called " + name);
}

int FormNamed(const std::string& name) {
  for (int form = 0; form < 2; ++form) {
    if (name == kForms[form]) return form;
  }
  Fail("no form called " + name);
}

// Kept out of line: callgrind counts from its entry.
__attribute__((noinline)) uint64_t RunPasses(Work work, const Build& build, int form, int count) {
  uint64_t result = 0;
  for (int i = 0; i < count; ++i) result += work(build, form);
  return result;
}

void LoadAll(int first, int argc, char** argv, int* endOut) {
  int at = first;
  while (at < argc && argv[at][0] != '-' && std::strchr(argv[at], '=') != nullptr) builds.push_back(Load(argv[at++]));
  *endOut = at;
  if (builds.empty()) Fail("no NAME=LIBRARY given");
  for (const Build& build : builds) {
    if (WriteCorpus(build)) return;
  }
  Fail("no build has the writer (WqMDMidToKru)");
}

}  // namespace

int main(int argc, char** argv) {
  int end = 0;
  if (argc > 1 && std::strcmp(argv[1], "--passes") == 0) {
    if (argc < 6) Fail("--passes OP FORM COUNT NAME=LIBRARY...");
    const Work work = WorkNamed(argv[2]);
    const int form = FormNamed(argv[3]);
    const int count = std::atoi(argv[4]);
    LoadAll(5, argc, argv, &end);
    const Build& build = builds.front();
    work(build, form);  // warm-up: the codec's context, the first touch of every buffer
    std::printf("%s %s %s: %llu\n", build.name.c_str(), argv[2], argv[3],
                static_cast<unsigned long long>(RunPasses(work, build, form, count)));
    return 0;
  }
  LoadAll(1, argc, argv, &end);
  for (const NamedWork& w : kWork) {
    for (int form = 0; form < 2; ++form) {
      for (size_t b = 0; b < builds.size(); ++b) {
        const std::string name = std::string(w.name) + "/" + kForms[form] + "/" + builds[b].name;
        const Work work = w.work;
        benchmark::RegisterBenchmark(name.c_str(), [work, b, form](benchmark::State& state) {
          for (auto _ : state) benchmark::DoNotOptimize(work(builds[b], form));
        })->Unit(benchmark::kMicrosecond);
      }
    }
  }
  std::vector<char*> rest{argv[0]};
  for (int i = end; i < argc; ++i) rest.push_back(argv[i]);
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
