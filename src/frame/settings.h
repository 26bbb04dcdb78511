// Engine settings: backlog thresholds and the test output path, from the
// profile section "VORSKv10" at load and from WqMDSet at any time.
#pragma once

#include <cstdint>

namespace wqmd {

inline constexpr uint32_t kDefaultOriginalBacklog = 4500;
inline constexpr uint32_t kDefaultBreakBacklog = 6000;
inline constexpr uint32_t kDefaultMaxBacklog = 7000;

struct EngineSettings {
  uint32_t OriginalBacklog;
  uint32_t BreakBacklog;
  uint32_t MaxBacklog;
  uint32_t testOutputOn;
  char testOutputPath[100];
};

// The work of WqMDSet.
uint32_t SettingsSet(EngineSettings* settings, const char* key, const char* value);
// The value of a setting as WqMDSet names it; TestOutput reads 1 while a
// test output file is set.  WQMD_ERR_BAD_PARAM for another key.
uint32_t SettingsGet(const EngineSettings* settings, const char* key, uint32_t* valueOut);
// The profile's values, or their defaults.
void LoadProfileSettings(EngineSettings* settings);
uint32_t KeyEquals(const char* a, const char* b);
uint32_t ParseDecimal(const char* text);

}  // namespace wqmd
