// Loading a shared library when it is first needed: the handle and the
// addresses of the functions a caller names, or a sentence that says what
// is missing.  Libraries stay loaded for the life of the process.
#pragma once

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

}  // namespace wqmd::platform::posix
