/*
 * Turns key and value text into engine settings, and reads them back as numbers.
 * LoadProfileSettings feeds each profile entry through SettingsSet, so values from the profile and
 * from a caller obey the same rules. SettingsSet matches the key without regard to case, then
 * either parses a backlog threshold or stores the test output path.
 */
#include "frame/settings.h"

#include <cstring>

#include "platform/platform.h"
#include "wqmd.h"

namespace wqmd {
namespace {

inline constexpr const char* kProfileSection = "VORSKv10";
inline constexpr uint32_t kProfileValueSize = 80;
inline constexpr size_t kTestOutputMaxLength = 80;

// Zero stands for "use the default", so a threshold can't be set to 0: "0", "abc" and an empty
// text all parse to 0 and give the fallback.
uint32_t ThresholdOrDefault(const char* value, uint32_t fallback) {
  uint32_t n = ParseDecimal(value);
  return n == 0 ? fallback : n;
}

uint32_t SetTestOutput(EngineSettings& settings, const char* value) {
  size_t length = std::strlen(value);
  if (length == 0) {
    settings.testOutputOn = 0;  // the old path stays
    return WQMD_OK;
  }
  // A path that is too long is refused before anything is written, so the earlier path and its
  // on/off state stay in force.
  if (length > kTestOutputMaxLength) return WQMD_ERR_BAD_PARAM;
  std::memcpy(settings.testOutputPath, value, length + 1);
  // The stored path ends in a backslash, added only if missing. With 80 characters and none at the
  // end, it lands at index 80 and the NUL at 81, 82 bytes in all.
  if (settings.testOutputPath[length - 1] != '\\') {
    settings.testOutputPath[length] = '\\';
    settings.testOutputPath[length + 1] = '\0';
  }
  settings.testOutputOn = 1;
  return WQMD_OK;
}

}  // namespace

static_assert(sizeof(EngineSettings::testOutputPath) >= kTestOutputMaxLength + 2,
              "room for the longest path, an added backslash and the NUL");

// Folds only the letters a to z, independent of the locale. Returns 1 only when both texts reach
// their NUL together, so a prefix doesn't match.
uint32_t KeyEquals(const char* a, const char* b) {
  auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; };
  for (;; ++a, ++b) {
    unsigned char x = upper(static_cast<unsigned char>(*a));
    unsigned char y = upper(static_cast<unsigned char>(*b));
    if (x != y) return 0;
    if (x == 0) return 1;
  }
}

// Stops at the first character that is not a digit: "4500ms" gives 4500, while " 4500" and "-1"
// give 0.
uint32_t ParseDecimal(const char* text) {
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<uint32_t>(*text - '0');
  return value;
}

uint32_t SettingsSet(EngineSettings* engineSettings, const char* key, const char* value) {
  EngineSettings& settings = *engineSettings;
  if (KeyEquals(key, "OriginalBacklog")) {
    settings.OriginalBacklog = ThresholdOrDefault(value, kDefaultOriginalBacklog);
    return WQMD_OK;
  }
  if (KeyEquals(key, "BreakBacklog")) {
    settings.BreakBacklog = ThresholdOrDefault(value, kDefaultBreakBacklog);
    return WQMD_OK;
  }
  if (KeyEquals(key, "MaxBacklog")) {
    settings.MaxBacklog = ThresholdOrDefault(value, kDefaultMaxBacklog);
    return WQMD_OK;
  }
  if (KeyEquals(key, "TestOutput")) return SetTestOutput(settings, value);
  return WQMD_ERR_BAD_PARAM;
}

uint32_t SettingsGet(const EngineSettings* settings, const char* key, uint32_t* valueOut) {
  if (KeyEquals(key, "OriginalBacklog")) {
    *valueOut = settings->OriginalBacklog;
  } else if (KeyEquals(key, "BreakBacklog")) {
    *valueOut = settings->BreakBacklog;
  } else if (KeyEquals(key, "MaxBacklog")) {
    *valueOut = settings->MaxBacklog;
  } else if (KeyEquals(key, "TestOutput")) {
    *valueOut = settings->testOutputOn;
  } else {
    // An unknown key leaves *valueOut as the caller had it.
    return WQMD_ERR_BAD_PARAM;
  }
  return WQMD_OK;
}

void LoadProfileSettings(EngineSettings* settings) {
  struct ProfileKey {
    const char* key;
    const char* absent;
  };
  static constexpr ProfileKey kKeys[] = {
      {"MaxBacklog", "0"}, {"OriginalBacklog", "0"}, {"BreakBacklog", "0"}, {"TestOutput", ""}};
  for (const ProfileKey& entry : kKeys) {
    char value[kProfileValueSize];
    // An absent threshold reads as "0", which SettingsSet turns into its default, so the defaults
    // are not repeated here.
    platform::GetProfileStringA(kProfileSection, entry.key, entry.absent, value, sizeof value);
    SettingsSet(settings, entry.key, value);
  }
}

}  // namespace wqmd
