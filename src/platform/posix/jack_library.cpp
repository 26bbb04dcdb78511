// LoadJack: libjack.so.0 and its functions, bound once.
#include "platform/posix/jack_library.h"

#include <cstdio>

#include "platform/core/immortal.h"
#include "platform/posix/library_messages.h"
#include "platform/posix/shared_library.h"

namespace wqmd::platform::posix {
namespace {

LoadedLibrary<JackLibrary>& Loaded() { return Immortal<LoadedLibrary<JackLibrary>>(); }

bool Bind(const SharedLibrary& library, JackLibrary* functions, std::string* why) {
#define WQMD_JACK_BIND(name) &&library.Bind(&functions->name, #name, why)
  // Expands to true && library.Bind(...) && ..., one call per listed function, so the first
  // failure ends the chain and the later names are not tried.
  return true WQMD_JACK_FUNCTIONS(WQMD_JACK_BIND);
#undef WQMD_JACK_BIND
}

void Quiet(const char*) {}
// What libjack's own handler does.
void Shown(const char* message) { std::fprintf(stderr, "%s\n", message); }

void TurnJackMessages(bool quiet) {
  const JackLibrary& jack = Loaded().functions();
  jack.jack_set_error_function(quiet ? Quiet : Shown);
  jack.jack_set_info_function(quiet ? Quiet : Shown);
}

// Registers the switch from the load itself, not at program start, because TurnJackMessages calls
// through the bound functions and has nothing to call before them.
void Started() { AddLibraryMessageSwitch(TurnJackMessages); }

}  // namespace

const JackLibrary* LoadJack(std::string* why) { return Loaded().Get(kJackLibraryName, Bind, Started, why); }

}  // namespace wqmd::platform::posix
