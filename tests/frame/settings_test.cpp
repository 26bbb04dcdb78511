// WqMDSet, its parsing helpers, and the profile read at load.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/engine.h"
#include "frame/settings.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"

namespace wqmd {
namespace {

// Starts the engine by a simulated process attach, which is also when the profile is read. A test
// that wants profile values must therefore set them and attach again, as SetUp has already
// attached once.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WqSimActivate();
    WqSimProcessAttach();
    ASSERT_NE(engine, nullptr);
  }
  // Shuts down until no engine is left, however many times a test attached. A test that shut the
  // engine down itself passes straight through.
  void TearDown() override {
    while (engine != nullptr) WqMDShutDown();
  }
  const EngineSettings& Settings() const { return engine->settings; }
};

// Both strings must end together, so a key that is only the start or the end of the other does not
// match. Letters above ASCII are compared as plain bytes, so the last pair differs.
TEST(SettingsParsing, KeyEqualsFoldsOnlyAsciiLettersAndMatchesWholeKeys) {
  const struct {
    const char* a;
    const char* b;
    uint32_t equal;
  } cases[] = {
      {"MaxBacklog", "MaxBacklog", 1}, {"maxbacklog", "MAXBACKLOG", 1}, {"", "", 1},
      {"MaxBacklog", "MaxBacklogs", 0}, {"MaxBacklogs", "MaxBacklog", 0}, {"xMaxBacklog", "MaxBacklog", 0},
      {"[", "{", 0},  // 0x5B and 0x7B differ by the case bit but are not letters
      {"\xE4", "\xC4", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyEquals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// Reading stops at the first character that is not a digit, so 12ab gives 12, while a leading
// space or sign gives 0. The value wraps at 32 bits: 4294967297 - 4294967296 = 1.
TEST(SettingsParsing, ParseDecimalReadsTheLeadingDigitsOnly) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"8000", 8000}, {"0", 0}, {"", 0}, {"abc", 0}, {"-5", 0}, {" 5", 0}, {"+5", 0},
      {"12ab", 12}, {"007", 7}, {"4294967295", 4294967295u},
      {"4294967296", 0}, {"4294967297", 1},  // wraps in 32 bits
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.value) << '"' << c.text << '"';
}

// A parsed value of 0 selects the default, whether it came from 0, from text without leading
// digits, or from 4294967296, which wraps to 0. The rows share one engine: MaxBacklog is 8000
// after the first row, so the second shows that the default is written and the old value is not
// simply kept.
TEST_F(SettingsTest, ThresholdsTakeTheNumberOrTheirDefault) {
  const struct {
    const char* key;
    const char* value;
    // A pointer to member, so that each row names the field its key should change.
    uint32_t EngineSettings::*field;
    uint32_t expected;
  } cases[] = {
      {"maxbacklog", "8000", &EngineSettings::MaxBacklog, 8000},
      {"MaxBacklog", "0", &EngineSettings::MaxBacklog, 7000},
      {"MaxBacklog", "", &EngineSettings::MaxBacklog, 7000},
      {"MaxBacklog", "many", &EngineSettings::MaxBacklog, 7000},
      {"MaxBacklog", "-100", &EngineSettings::MaxBacklog, 7000},
      {"MaxBacklog", " 100", &EngineSettings::MaxBacklog, 7000},
      {"MaxBacklog", "12ab", &EngineSettings::MaxBacklog, 12},
      {"ORIGINALBACKLOG", "1", &EngineSettings::OriginalBacklog, 1},
      {"OriginalBacklog", "x", &EngineSettings::OriginalBacklog, 4500},
      {"breakBacklog", "60000", &EngineSettings::BreakBacklog, 60000},
      {"BreakBacklog", "4294967296", &EngineSettings::BreakBacklog, 6000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WqMDSet(c.key, c.value), WQMD_OK) << c.key;
    EXPECT_EQ(Settings().*c.field, c.expected) << c.key << "=" << c.value;
  }
}

// TestOutput reads back as 1 for on, not as its path. An unknown key is refused and sets the value
// to 0, which the starting 99 makes visible.
TEST_F(SettingsTest, GetSettingReadsWhatSetWrote) {
  ASSERT_EQ(WqMDSet("OriginalBacklog", "1234"), WQMD_OK);
  ASSERT_EQ(WqMDSet("TestOutput", "C:\\out\\"), WQMD_OK);
  const struct {
    const char* key;
    uint32_t status;
    uint32_t value;
  } cases[] = {
      {"originalbacklog", WQMD_OK, 1234},
      {"BreakBacklog", WQMD_OK, kDefaultBreakBacklog},
      {"MaxBacklog", WQMD_OK, kDefaultMaxBacklog},
      {"TestOutput", WQMD_OK, 1},
      {"Volume", WQMD_ERR_BAD_PARAM, 0},
  };
  for (const auto& c : cases) {
    uint32_t value = 99;
    EXPECT_EQ(WqMDGetSetting(c.key, &value), c.status) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
  }
  uint32_t value = 99;
  EXPECT_EQ(WqMDGetSetting(nullptr, &value), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDGetSetting("MaxBacklog", nullptr), WQMD_ERR_BAD_PARAM);
  WqMDShutDown();
  EXPECT_EQ(WqMDGetSetting("MaxBacklog", &value), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(value, 0u);
}

TEST_F(SettingsTest, TestOutputPathIsStoredWithATrailingBackslash) {
  // 80 characters is the longest path taken. With the added backslash 81 are stored, and the
  // closing null makes 82 bytes.
  const std::string eighty(80, 'p');
  ASSERT_EQ(WqMDSet("TestOutput", eighty.c_str()), WQMD_OK);
  EXPECT_EQ(Settings().testOutputOn, 1u);
  EXPECT_EQ(std::string(Settings().testOutputPath), eighty + "\\");

  const std::string eightyOne(81, 'q');
  // One character more is refused as a whole, not cut, and the path stored before stays.
  EXPECT_EQ(WqMDSet("TestOutput", eightyOne.c_str()), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(std::string(Settings().testOutputPath), eighty + "\\");

  // A path that already ends in a backslash does not get a second one.
  ASSERT_EQ(WqMDSet("testoutput", "C:\\out\\"), WQMD_OK);
  EXPECT_STREQ(Settings().testOutputPath, "C:\\out\\");

  // The empty string switches it off and keeps the path.
  ASSERT_EQ(WqMDSet("TestOutput", ""), WQMD_OK);
  EXPECT_EQ(Settings().testOutputOn, 0u);
  EXPECT_STREQ(Settings().testOutputPath, "C:\\out\\");
}

TEST_F(SettingsTest, BadKeysAndArgumentsChangeNothing) {
  // A copy of the whole record, compared byte for byte below, so a change to a field that this
  // test does not name would show as well.
  EngineSettings before = Settings();
  EXPECT_EQ(WqMDSet("Volume", "100"), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDSet("MaxBacklogX", "100"), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDSet("", "100"), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDSet(nullptr, "100"), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDSet("MaxBacklog", nullptr), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDSet(nullptr, nullptr), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(std::memcmp(&before, &Settings(), sizeof before), 0);

  WqMDShutDown();
  EXPECT_EQ(WqMDSet(nullptr, nullptr), WQMD_ERR_NOT_STARTED);  // the engine check comes first
  EXPECT_EQ(WqMDSet("MaxBacklog", "1"), WQMD_ERR_NOT_STARTED);
}

// Section and key names from the profile match without regard to case, and the values follow the
// rules of WqMDSet: junk gives the default 6000.
TEST_F(SettingsTest, LoadAppliesTheProfileSection) {
  const std::string longPath(85, 'z');
  WqSimSetProfileString("VORSKv10", "MaxBacklog", "8000");
  WqSimSetProfileString("vorskv10", "originalbacklog", "2000");
  WqSimSetProfileString("VORSKv10", "BreakBacklog", "junk");
  WqSimSetProfileString("VORSKv10", "TestOutput", longPath.c_str());
  // Leaves only the calls of the coming attach in the log, so the count below excludes the reads
  // made in SetUp.
  WqSimClearCalls();
  WqSimProcessAttach();
  EXPECT_EQ(Settings().MaxBacklog, 8000u);
  EXPECT_EQ(Settings().OriginalBacklog, 2000u);
  EXPECT_EQ(Settings().BreakBacklog, 6000u);
  // The profile value is cut to 79 characters, short enough to be taken.
  EXPECT_EQ(Settings().testOutputOn, 1u);
  // 85 characters are cut to 79, and the backslash makes 80. Given to WqMDSet directly, the same
  // 85 would be refused, as the limit there is 80.
  EXPECT_EQ(std::string(Settings().testOutputPath), longPath.substr(0, 79) + "\\");

  uint32_t reads = 0;
  for (uint32_t i = 0; i < WqSimCallCount(); ++i) {
    WqSimCall call{};
    WqSimCalls(i, &call, 1);
    reads += call.op == WQSIM_PROFILE_READ;
  }
  // One read for each of the four keys.
  EXPECT_EQ(reads, 4u);
}

TEST_F(SettingsTest, ProfileWithoutTheSectionGivesTheDefaults) {
  // The key is a known one but stands under another section, so it must not be picked up.
  WqSimSetProfileString("Other", "MaxBacklog", "8000");
  WqSimProcessAttach();
  EXPECT_EQ(Settings().MaxBacklog, 7000u);
  EXPECT_EQ(Settings().OriginalBacklog, 4500u);
  EXPECT_EQ(Settings().BreakBacklog, 6000u);
  EXPECT_EQ(Settings().testOutputOn, 0u);
}

}  // namespace
}  // namespace wqmd
