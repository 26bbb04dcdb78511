// Profile strings of the POSIX back end, from an INI file: "[section]" lines,
// "key=value" lines, ';' and '#' comments.  Section and key names match
// without regard to case; blanks around names and values are dropped; the
// first occurrence of a key wins; malformed lines are skipped.
#pragma once

#include <string>

namespace wqmd::platform::posix {

// The file named by WQMD_PROFILE, else $XDG_CONFIG_HOME/wqmd/wqmd.ini, else
// ~/.config/wqmd/wqmd.ini; empty when none of them can be named.
std::string ProfilePath();

// The value of key in section of the INI file at path; false when the file,
// the section or the key is missing.
bool ReadProfileValue(const std::string& path, const char* section, const char* key, std::string* value);

}  // namespace wqmd::platform::posix
