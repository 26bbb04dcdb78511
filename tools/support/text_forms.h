// Text forms the host's listings share: JSON string literals and clock times.
#pragma once

#include <cstdint>
#include <string>

namespace wqmd::cli {

// The text as a JSON string literal with its quotes, escaping what JSON
// requires.
std::string JsonString(const std::string& text);

// "3:25.120" for 205120 ms.
std::string ClockText(uint32_t ms);

}  // namespace wqmd::cli
