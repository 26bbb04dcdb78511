// JSON string literals (quotes, backslashes and control characters escaped)
// and clock times.
#include "text_forms.h"

#include <cstdio>

namespace wqmd::cli {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, so bytes of 0x80 and above do not turn negative and fall under the 0x20
  // test; UTF-8 text passes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string ClockText(uint32_t ms) {
  char text[32];
  // Minutes are not folded into hours: 3723004 ms gives 62, 3 and 4, so "62:03.004".
  std::snprintf(text, sizeof text, "%u:%02u.%03u", ms / 60000, (ms / 1000) % 60, ms % 1000);
  return text;
}

}  // namespace wqmd::cli
