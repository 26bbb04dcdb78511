// Profile strings of the simulation (see profile.h).
#include "platform/sim/profile.h"

#include <map>
#include <string>

#include "platform/backend.h"
#include "platform/sim/state.h"

namespace wqmd::platform::sim {
namespace {

// Keeps host-set strings in one map of the shared state. Setter and reader both build the map key
// here, with ASCII capitals lowered and a newline between section and key, so "ab" with "c" cannot
// meet "a" with "bc".
std::string ProfileKey(const char* section, const char* key) {
  std::string joined = std::string(section) + '\n' + key;
  for (char& c : joined) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return joined;
}

}  // namespace

uint32_t GetProfileString(const char* section, const char* key, const char* def, char* buffer, uint32_t size) {
  uint32_t copied = 0;
  if (Failing(WQSIM_PROFILE_READ, &copied)) {
    // The caller still finds a terminated (empty) string.
    if (buffer != nullptr && size != 0) buffer[0] = '\0';
  } else if (section == nullptr || key == nullptr) {
    // A missing section or key gives the empty value, not def.
    copied = CopyProfileValue("", buffer, size);
  } else {
    const std::map<std::string, std::string>& profile = State().profile;
    auto found = profile.find(ProfileKey(section, key));
    // Only an absent key falls back to def; a key set to an empty string hides it.
    copied = CopyProfileValue(found != profile.end() ? found->second.c_str() : def, buffer, size);
  }
  Journal(WQSIM_PROFILE_READ, 0, 0, 0, copied);
  return copied;
}

void SetProfileString(const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr) return;
  auto& profile = State().profile;
  // Erasing brings def back for later reads, which storing an empty string would not.
  if (value == nullptr) {
    profile.erase(ProfileKey(section, key));
  } else {
    profile[ProfileKey(section, key)] = value;
  }
}

}  // namespace wqmd::platform::sim
