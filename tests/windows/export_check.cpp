// Loads the DLLs as a host does and checks what they export and import:
// every function of the public headers by its plain name, each at its own
// address, nothing else; cdecl for WqMD and WqSim, stdcall (the callee pops
// its arguments) for WqLossless; imports from the system's own DLLs only.
//
//   windows_export_check NAMES_FILE   (one DLL name, then its functions,
//                                      per paragraph)
#include <windows.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

int failures = 0;

void Fail(const std::string& what) {
  std::printf("FAIL %s\n", what.c_str());
  ++failures;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Calls fn with `words` zero arguments; answers the bytes of them the callee
// took off the stack (0 for cdecl, 4 per argument for stdcall).
uint32_t PoppedBytes(FARPROC fn, uint32_t words) {
  uint32_t left;
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "movl %[words], %%ecx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl $0\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *%[fn]\n\t"
      "movl %%esi, %%eax\n\t"
      "subl %%esp, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=&a"(left)
      : [fn] "b"(fn), [words] "D"(words)
      : "ecx", "edx", "esi", "memory", "cc");
  return words * 4 - left;
}

template <typename T>
const T* At(HMODULE module, DWORD rva) {
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(module) + rva);
}

const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int which) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = At<IMAGE_NT_HEADERS32>(module, static_cast<DWORD>(dos->e_lfanew));
  return nt->OptionalHeader.DataDirectory[which];
}

std::set<std::string> ExportNames(HMODULE module) {
  std::set<std::string> names;
  const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (dir.VirtualAddress == 0) return names;
  const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
  const auto* nameRvas = At<DWORD>(module, exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(At<char>(module, nameRvas[i]));
  return names;
}

std::vector<std::string> ImportNames(HMODULE module) {
  std::vector<std::string> names;
  const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
  if (dir.VirtualAddress == 0) return names;
  for (const auto* entry = At<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); entry->Name != 0; ++entry) {
    names.push_back(At<char>(module, entry->Name));
  }
  return names;
}

// Entry points that are safe to call with every argument zero (null
// pointers are refused), one per calling convention and prefix at least,
// and the number of arguments each takes.
const std::map<std::string, uint32_t> kCallable = {
    {"WqMDEstimateMidSize", 2},      {"WqMDGetStreamInfo", 3},
    {"WqMDKruToMid", 5},             {"WqMDStatusText", 1},
    {"WqSimCallCount", 0},           {"WqSimClock", 0},
    {"WqLosslessCompressBound", 1},  {"WqLosslessCompressBlock", 5},
    {"WqLosslessCompressBlockMethod", 6},
    {"WqLosslessDecompressCreate", 1}, {"WqLosslessDecompressReset", 1},
    {"WqLosslessDecompressBlock", 6},  {"WqLosslessDecompressDestroy", 1},
};

void CheckDll(const std::string& dll, const std::set<std::string>& declared) {
  HMODULE module = LoadLibraryA(dll.c_str());
  if (module == nullptr) {
    Fail(dll + ": LoadLibrary failed with " + std::to_string(GetLastError()));
    return;
  }
  std::map<FARPROC, std::string> seen;
  for (const std::string& name : declared) {
    FARPROC address = GetProcAddress(module, name.c_str());
    if (address == nullptr) {
      Fail(dll + ": " + name + " not exported (" + std::to_string(GetLastError()) + ")");
      continue;
    }
    auto [at, fresh] = seen.emplace(address, name);
    if (!fresh) Fail(dll + ": " + name + " at the address of " + at->second);
    auto callable = kCallable.find(name);
    if (callable != kCallable.end()) {
      const bool stdcall = name.rfind("WqLossless", 0) == 0;
      const uint32_t popped = PoppedBytes(address, callable->second);
      const uint32_t expected = stdcall ? callable->second * 4 : 0;
      if (popped != expected) {
        Fail(dll + ": " + name + " took " + std::to_string(popped) + " bytes of arguments off the stack, not " +
             std::to_string(expected));
      }
    }
  }
  for (const std::string& name : ExportNames(module)) {
    if (declared.count(name) == 0) Fail(dll + ": exports " + name + ", which no header declares");
  }
  static const std::set<std::string> kAllowed = {"kernel32.dll", "msvcrt.dll", "winmm.dll", "wqlossless.dll"};
  for (const std::string& import : ImportNames(module)) {
    if (kAllowed.count(Lower(import)) == 0) Fail(dll + ": imports " + import);
  }
  std::printf("%s: %zu functions checked\n", dll.c_str(), declared.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s NAMES_FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::string line, dll;
  std::set<std::string> names;
  while (true) {
    const bool more = static_cast<bool>(std::getline(in, line));
    if (!more || line.empty()) {
      if (!dll.empty()) CheckDll(dll, names);
      dll.clear();
      names.clear();
      if (!more) break;
    } else if (dll.empty()) {
      dll = line;
    } else {
      names.insert(line);
    }
  }
  if (failures == 0) std::printf("every export checked\n");
  return failures == 0 ? 0 : 1;
}
