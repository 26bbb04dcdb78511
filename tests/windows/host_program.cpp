// A Windows host of the public interface, written as one would be without
// our headers' help at link time: it loads wqmd.dll, finds the entry points
// by name, measures a Kru stream and converts it to a Standard MIDI File,
// growing its buffer while the library answers WQMD_ERR_NO_MEMORY.
//
//   windows_host_program IN.kru OUT.mid
// Prints the playing time as `wqmd info` does; OUT.mid must not exist.
// With WQMD_HOST_FIRST_GUESS set it starts from the stream's size instead of
// the library's estimate.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "wqmd.h"

namespace {

using GetStreamInfoFn = uint32_t(__cdecl*)(const void*, uint32_t, uint32_t*);
using EstimateMidSizeFn = uint32_t(__cdecl*)(uint32_t, uint32_t*);
using KruToMidFn = uint32_t(__cdecl*)(const void*, uint32_t, void*, uint32_t, uint32_t*);

constexpr int kMaxGrowths = 8;

template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  FARPROC address = GetProcAddress(module, name);
  if (address == nullptr) std::fprintf(stderr, "wqmd.dll has no %s\n", name);
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(address));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.kru OUT.mid\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  HMODULE module = LoadLibraryA("wqmd.dll");
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load wqmd.dll (%lu)\n", GetLastError());
    return 1;
  }
  auto getStreamInfo = Resolve<GetStreamInfoFn>(module, "WqMDGetStreamInfo");
  auto estimate = Resolve<EstimateMidSizeFn>(module, "WqMDEstimateMidSize");
  auto kruToMid = Resolve<KruToMidFn>(module, "WqMDKruToMid");
  if (getStreamInfo == nullptr || estimate == nullptr || kruToMid == nullptr) return 1;

  const auto size = static_cast<uint32_t>(stream.size());
  uint32_t duration = 0;
  uint32_t status = getStreamInfo(stream.data(), size, &duration);
  if (status != WQMD_OK) {
    std::fprintf(stderr, "WqMDGetStreamInfo: status %u\n", status);
    return 1;
  }
  std::printf("duration:  %u:%02u.%03u (%u ms)\n", duration / 60000, (duration / 1000) % 60, duration % 1000,
              duration);

  // The library's estimate is the room to give; a first guess of the stream's
  // own size shows the growth a host without the estimate needs.
  uint32_t capacity = 0;
  status = estimate(size, &capacity);
  if (status != WQMD_OK) {
    std::fprintf(stderr, "WqMDEstimateMidSize: status %u\n", status);
    return 1;
  }
  if (GetEnvironmentVariableA("WQMD_HOST_FIRST_GUESS", nullptr, 0) != 0) capacity = size;
  std::vector<uint8_t> smf;
  uint32_t written = 0;
  for (int attempt = 0;; ++attempt) {
    smf.assign(capacity, 0);
    status = kruToMid(stream.data(), size, smf.data(), capacity, &written);
    if (status != WQMD_ERR_NO_MEMORY || attempt == kMaxGrowths || capacity > UINT32_MAX / 2) break;
    capacity *= 2;
  }
  if (status != WQMD_OK) {
    std::fprintf(stderr, "WqMDKruToMid: status %u with %u bytes of room\n", status, capacity);
    return 1;
  }
  // A new file only: a host's output never replaces what is there.
  HANDLE out = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot create %s (%lu)\n", argv[2], GetLastError());
    return 1;
  }
  DWORD done = 0;
  const BOOL ok = WriteFile(out, smf.data(), written, &done, nullptr);
  CloseHandle(out);
  if (!ok || done != written) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  FreeLibrary(module);
  return 0;
}
