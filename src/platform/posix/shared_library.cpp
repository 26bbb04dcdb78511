// SharedLibrary over dlopen and dlsym.
#include "platform/posix/shared_library.h"

#include <dlfcn.h>

namespace wqmd::platform::posix {

bool SharedLibrary::Open(const char* file, std::string* why) {
  if (handle_ != nullptr) return true;
  // Local: the functions are reached through this handle only, and another
  // copy in the process keeps its own.
  handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  file_ = file;
  if (handle_ == nullptr && why != nullptr) {
    const char* error = dlerror();
    *why = std::string("cannot load ") + file + (error != nullptr ? std::string(": ") + error : std::string());
  }
  return handle_ != nullptr;
}

void* SharedLibrary::Find(const char* symbol, std::string* why) const {
  if (handle_ == nullptr) return nullptr;
  dlerror();
  void* address = dlsym(handle_, symbol);
  if (address == nullptr && why != nullptr) *why = file_ + " has no " + symbol;
  return address;
}

}  // namespace wqmd::platform::posix
