// The INI profile of the POSIX back end: parsing, where the file is looked
// for, and GetProfileStringA through the system back end.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix/ini_profile.h"

namespace wqmd::platform::posix {
namespace {

// Each test gets an empty temporary file of its own, removed afterwards, so tests running side by
// side do not disturb each other.
class IniProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp writes the chosen name over the six X, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/wqmd-ini-XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  void Write(const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before anything reads it. Earlier content is replaced.
    std::ofstream(path_, std::ios::binary) << text;
  }

  // The marker keeps a missing key apart from a key with an empty value, which gives "".
  std::string Value(const char* section, const char* key) {
    std::string value;
    return ReadProfileValue(path_, section, key, &value) ? value : "<absent>";
  }

  std::string path_;
};

TEST_F(IniProfileTest, SectionsKeysCommentsAndMalformedLines) {
  // Names match in any case and with blanks around them. A semicolon or a second equals sign
  // inside a value belongs to the value.
  Write(
      "; a comment\n"
      "MaxBacklog=1\n"                    // before any section
      "[Other]\n"
      "MaxBacklog=2\n"
      "[ vorskV10 ]\r\n"
      "  maxbacklog =  8000  \r\n"
      "MaxBacklog=9000\n"                 // the first occurrence wins
      "# OriginalBacklog=1\n"
      "this line has no equals sign\n"
      "=no name\n"
      "[broken\n"                         // malformed header: skipped, the section goes on
      "OriginalBacklog=4000\n"
      "TestOutput=C:\\out\\ = with ; text\n"
      "Empty=\n"
      "\x01\xff\xfe garbage \x7f\n"
      "[Next]\n"
      "BreakBacklog=5\n");
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"VORSKv10", "MaxBacklog", "8000"},
      {"VORSKv10", "OriginalBacklog", "4000"},
      {"VORSKv10", "TestOutput", "C:\\out\\ = with ; text"},
      {"VORSKv10", "Empty", ""},
      {"VORSKv10", "BreakBacklog", "<absent>"},
      {"Next", "BreakBacklog", "5"},
      {"Other", "MaxBacklog", "2"},
      {"Missing", "MaxBacklog", "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(Value(c.section, c.key), c.value);
  }
}

TEST_F(IniProfileTest, MissingFileReadsAsEmpty) {
  std::string value;
  EXPECT_FALSE(ReadProfileValue("/nonexistent/wqmd.ini", "VORSKv10", "MaxBacklog", &value));
  EXPECT_FALSE(ReadProfileValue("", "VORSKv10", "MaxBacklog", &value));
  // The file exists here, so this is about the null section, which must answer false and not
  // crash.
  EXPECT_FALSE(ReadProfileValue(path_, nullptr, "MaxBacklog", &value));
}

TEST_F(IniProfileTest, ProfilePathFollowsTheEnvironment) {
  std::string saved[3];
  const char* names[] = {"WQMD_PROFILE", "XDG_CONFIG_HOME", "HOME"};
  // The values are copied, since the setenv calls below may invalidate what getenv returned.
  for (int i = 0; i < 3; ++i) saved[i] = getenv(names[i]) ? getenv(names[i]) : "";

  // With all three set, the order of preference shows as they are taken away one by one.
  setenv("WQMD_PROFILE", "/p/wqmd.ini", 1);
  setenv("XDG_CONFIG_HOME", "/xdg", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(ProfilePath(), "/p/wqmd.ini");
  unsetenv("WQMD_PROFILE");
  EXPECT_EQ(ProfilePath(), "/xdg/wqmd/wqmd.ini");
  // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to HOME.
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(ProfilePath(), "/home/u/.config/wqmd/wqmd.ini");
  unsetenv("HOME");
  // With no place to look the path is empty, which ReadProfileValue treats like a missing file.
  EXPECT_EQ(ProfilePath(), "");

  for (int i = 0; i < 3; ++i) {
    if (saved[i].empty()) {
      unsetenv(names[i]);
    } else {
      setenv(names[i], saved[i].c_str(), 1);
    }
  }
}

TEST_F(IniProfileTest, SystemBackendAnswersProfileStringsFromTheFile) {
  Write("[VORSKv10]\nMaxBacklog=123456789\n");
  setenv("WQMD_PROFILE", path_.c_str(), 1);
  // The back end is a setting of the whole process, so it is put back for the tests that follow.
  BackendKind before = ActiveBackend();
  SelectBackend(BackendKind::System);
  // Five bytes hold four characters and the terminator, so 123456789 is cut to "1234" and the
  // count returned, 4, leaves out the terminator.
  char buffer[5];
  uint32_t found = GetProfileStringA("VORSKv10", "MaxBacklog", "0", buffer, sizeof buffer);
  uint32_t absent = GetProfileStringA("VORSKv10", "BreakBacklog", "0", buffer + 0, sizeof buffer);
  // Copied because the next call writes to the same buffer.
  std::string absentValue = buffer;
  GetProfileStringA("VORSKv10", "MaxBacklog", "0", buffer, sizeof buffer);
  SelectBackend(before);
  unsetenv("WQMD_PROFILE");
  EXPECT_EQ(found, 4u);
  EXPECT_STREQ(buffer, "1234");
  EXPECT_EQ(absent, 1u);
  EXPECT_EQ(absentValue, "0");
}

}  // namespace
}  // namespace wqmd::platform::posix
