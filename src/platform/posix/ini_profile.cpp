/*
 * Answers each lookup by reading the INI file afresh from the top, so an edit shows at the next
 * call. ReadProfileValue cuts lines into views of its line buffer with Trim, compares names
 * through SameName and copies out only the value found. ProfilePath goes by the environment alone
 * and does not check that the file exists.
 */
#include "platform/posix/ini_profile.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace wqmd::platform::posix {
namespace {

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

// Folds only a to z, so the result does not depend on the locale.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::string ProfilePath() {
  if (const char* path = NonEmptyEnv("WQMD_PROFILE")) return path;
  if (const char* config = NonEmptyEnv("XDG_CONFIG_HOME")) return std::string(config) + "/wqmd/wqmd.ini";
  if (const char* home = NonEmptyEnv("HOME")) return std::string(home) + "/.config/wqmd/wqmd.ini";
  return {};
}

bool ReadProfileValue(const std::string& path, const char* section, const char* key, std::string* value) {
  if (path.empty() || section == nullptr || key == nullptr) return false;
  std::ifstream file(path);
  if (!file) return false;
  bool inSection = false;
  std::string line;
  while (std::getline(file, line)) {
    std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#') continue;
    if (text.front() == '[') {
      // A lone "[" stops here too, so size() - 2 below cannot wrap. The section in force stays,
      // and keys after a bad header still count for it.
      if (text.back() != ']') continue;  // malformed header: skipped
      inSection = SameName(Trim(text.substr(1, text.size() - 2)), section);
      continue;
    }
    if (!inSection) continue;
    // The first '=' splits: "a=b=c" gives name "a" and value "b=c".
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = Trim(text.substr(0, equals));
    if (name.empty() || !SameName(name, key)) continue;
    *value = std::string(Trim(text.substr(equals + 1)));
    return true;
  }
  return false;
}

}  // namespace wqmd::platform::posix
