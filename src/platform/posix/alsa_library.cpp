// LoadAlsa: libasound.so.2 and its functions, bound once.
#include "platform/posix/alsa_library.h"

#include <mutex>

#include "platform/immortal.h"
#include "platform/posix/library_messages.h"
#include "platform/posix/shared_library.h"

namespace wqmd::platform::posix {
namespace {

struct Loaded {
  std::once_flag once;
  SharedLibrary library;
  AlsaLibrary functions{};
  bool complete = false;
  std::string why;
};

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Null puts ALSA's own handler back.
void TurnAlsaMessages(bool quiet) { Immortal<Loaded>().functions.snd_lib_error_set_handler(quiet ? QuietAlsa : nullptr); }

}  // namespace

const AlsaLibrary* LoadAlsa(std::string* why) {
  Loaded& loaded = Immortal<Loaded>();
  std::call_once(loaded.once, [&loaded] {
    if (!loaded.library.Open(kAlsaLibraryName, &loaded.why)) return;
    bool complete = true;
#define WQMD_ALSA_BIND(name) complete = complete && loaded.library.Bind(&loaded.functions.name, #name, &loaded.why);
    WQMD_ALSA_FUNCTIONS(WQMD_ALSA_BIND)
#undef WQMD_ALSA_BIND
    loaded.complete = complete;
    if (complete) AddLibraryMessageSwitch(TurnAlsaMessages);
  });
  if (!loaded.complete && why != nullptr) *why = loaded.why;
  return loaded.complete ? &loaded.functions : nullptr;
}

}  // namespace wqmd::platform::posix
