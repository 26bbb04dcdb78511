// Profile strings of the simulation: values the host sets, found by section
// and key whatever their case.
#pragma once

#include <cstdint>

namespace wqmd::platform::sim {

uint32_t GetProfileString(const char* section, const char* key, const char* def, char* buffer, uint32_t size);
// A null value removes the key.
void SetProfileString(const char* section, const char* key, const char* value);

}  // namespace wqmd::platform::sim
