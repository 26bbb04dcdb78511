// LoadAlsa: libasound.so.2 and its functions, bound once.
#include "platform/posix/alsa_library.h"

#include "platform/core/immortal.h"
#include "platform/posix/library_messages.h"
#include "platform/posix/shared_library.h"

namespace wqmd::platform::posix {
namespace {

// Fills one process-wide table of ALSA functions from the list in the header. LoadAlsa hands the
// loader Bind, which looks up each name, and Started, which registers the switch that mutes or
// restores ALSA's messages through that same table.
LoadedLibrary<AlsaLibrary>& Loaded() { return Immortal<LoadedLibrary<AlsaLibrary>>(); }

bool Bind(const SharedLibrary& library, AlsaLibrary* functions, std::string* why) {
#define WQMD_ALSA_BIND(name) &&library.Bind(&functions->name, #name, why)
  // Expands to true && Bind(first) && Bind(second) and so on, so the first function not found ends
  // the lookup and why tells of that one.
  return true WQMD_ALSA_FUNCTIONS(WQMD_ALSA_BIND);
#undef WQMD_ALSA_BIND
}

// Must keep the signature of ALSA's error handler, variadic part included; it drops the message.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Null puts ALSA's own handler back.
void TurnAlsaMessages(bool quiet) { Loaded().functions().snd_lib_error_set_handler(quiet ? QuietAlsa : nullptr); }

void Started() { AddLibraryMessageSwitch(TurnAlsaMessages); }

}  // namespace

const AlsaLibrary* LoadAlsa(std::string* why) { return Loaded().Get(kAlsaLibraryName, Bind, Started, why); }

}  // namespace wqmd::platform::posix
