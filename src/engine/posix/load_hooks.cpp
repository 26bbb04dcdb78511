// The library's load and unload notifications on POSIX systems.  The load
// handling starts the engine and applies the profile; the unload handling is
// registered from there with atexit, which in a shared library runs on
// dlclose as well as at exit, and before the destructors of the static
// objects that were built before it.
#include <cstdlib>

#include "engine/engine.h"

namespace {

void OnUnload() { wqmd::ProcessDetach(); }

__attribute__((constructor)) void OnLoad() {
  wqmd::ProcessAttach();
  std::atexit(OnUnload);
}

}  // namespace
