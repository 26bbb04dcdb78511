// Loading a shared library when it is first needed: the handle and the
// addresses of the functions a caller names, or a sentence that says what
// is missing.  Libraries stay loaded for the life of the process.
#pragma once

#include <mutex>
#include <string>

namespace wqmd::platform::posix {

class SharedLibrary {
 public:
  // Loads file (a soname such as "libasound.so.2"); false and why when it
  // cannot be loaded.
  bool Open(const char* file, std::string* why);
  // The address of symbol; null, and why names it, when the library lacks it.
  void* Find(const char* symbol, std::string* why) const;

  // Looks symbol up into *function; false, and why says so, when it is not there.
  template <typename Function>
  bool Bind(Function* function, const char* symbol, std::string* why) const {
    void* address = Find(symbol, why);
    *function = reinterpret_cast<Function>(address);
    return address != nullptr;
  }

 private:
  void* handle_ = nullptr;
  std::string file_;
};

// A library and its table of functions, loaded and bound by the first Get.
// Bind fills the table (false, with why, where a function is missing);
// loaded runs once after a complete bind.
template <typename Functions>
class LoadedLibrary {
 public:
  using Binder = bool (*)(const SharedLibrary& library, Functions* functions, std::string* why);

  const Functions* Get(const char* file, Binder bind, void (*loaded)(), std::string* why) {
    std::call_once(once_, [&] {
      complete_ = library_.Open(file, &why_) && bind(library_, &functions_, &why_);
      if (complete_ && loaded != nullptr) loaded();
    });
    if (!complete_ && why != nullptr) *why = why_;
    return complete_ ? &functions_ : nullptr;
  }
  // The table, for callers that know the library is loaded.
  const Functions& functions() const { return functions_; }

 private:
  std::once_flag once_;
  SharedLibrary library_;
  Functions functions_{};
  bool complete_ = false;
  std::string why_;
};

}  // namespace wqmd::platform::posix
