// The host's choice of output on the simulated platform: the player takes
// it at once, refuses it while the output is in use, and lists and names
// what the mapper stands for.
#include <gtest/gtest.h>

#include <string>

#include "support/sim_engine_test.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"

namespace wqmd::test {
namespace {

class OutputChoiceTest : public SimEngineTest {
 protected:
  void TearDown() override {
    WqMDSelectOutput(nullptr);
    SimEngineTest::TearDown();
  }

  static uint32_t DeviceAvailable() {
    WqMDPlayerStatus status{};
    WqMDStatus(&status, sizeof status);
    return status.deviceAvailable;
  }
};

TEST_F(OutputChoiceTest, ThePlayerTakesTheChoiceAtOnce) {
  char name[32];
  char reason[64];
  ASSERT_EQ(DeviceAvailable(), 1u);
  EXPECT_EQ(WqMDGetOutputChoice(name, sizeof name, reason, sizeof reason), WQMD_OK);
  EXPECT_STREQ(name, "sim");

  ASSERT_EQ(WqMDSelectOutput("none"), WQMD_OK);
  EXPECT_EQ(DeviceAvailable(), 0u);
  EXPECT_EQ(WqMDGetOutputChoice(name, sizeof name, reason, sizeof reason), WQMD_ERR_NO_OUTPUT);
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(reason, "the host chose none");
  uint32_t id = 0;
  ASSERT_EQ(WqMDOpen(&id), WQMD_OK);
  EXPECT_NE(WqMDGetDevice(id), WQMD_OK);

  ASSERT_EQ(WqMDSelectOutput(""), WQMD_OK);
  EXPECT_EQ(DeviceAvailable(), 1u);
  // While a stream holds the output the choice stays as it is.
  ASSERT_EQ(WqMDGetDevice(id), WQMD_OK);
  EXPECT_EQ(WqMDSelectOutput("none"), WQMD_ERR_BUSY);
  EXPECT_EQ(DeviceAvailable(), 1u);
  EXPECT_EQ(WqMDReleaseDevice(id), WQMD_OK);
  EXPECT_EQ(WqMDClose(id), WQMD_OK);

  for (const char* words : {"bogus", "alsa:", "SYNTH"}) {
    SCOPED_TRACE(words);
    EXPECT_EQ(WqMDSelectOutput(words), WQMD_ERR_BAD_PARAM);
  }
  EXPECT_EQ(WqMDSetOutputOption("soundfont", "/nowhere.sf2"), WQMD_OK);
  char value[16];
  EXPECT_EQ(WqMDGetOutputOption("soundfont", value, sizeof value, reason, sizeof reason), WQMD_OK);
  EXPECT_STREQ(value, "/nowhere.sf2");  // cut to the buffer: 12 characters fit
  EXPECT_EQ(WqMDGetOutputOption("open-error", value, sizeof value, nullptr, 0), WQMD_OK);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(WqMDGetOutputOption("loudness", value, sizeof value, nullptr, 0), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDGetOutputOption("soundfont", value, 4, nullptr, 0), WQMD_OK);
  EXPECT_STREQ(value, "/no");
  EXPECT_EQ(WqMDSetOutputOption("volume", "3"), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDSetOutputOption(nullptr, "3"), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDGetOutputChoice(nullptr, 0, nullptr, 5), WQMD_OK);
  EXPECT_EQ(WqMDWaitOutputTail(100), WQMD_OK);
}

TEST_F(OutputChoiceTest, TheListHasOneLinePerOutputAndTellsTheSizeNeeded) {
  const uint32_t support[2] = {3, 3};
  WqSimSetDevices(2, 3, support);
  uint32_t needed = 0;
  ASSERT_EQ(WqMDListOutputs(nullptr, 0, &needed), WQMD_ERR_OUTPUT_FULL);
  std::string text(needed, 'x');
  ASSERT_EQ(WqMDListOutputs(text.data(), needed, nullptr), WQMD_OK);
  text.resize(needed - 1);
  EXPECT_EQ(text,
            "0\tsim:0\tSimulated MIDI out 0\t7\t3\t-\n"
            "1\tsim:1\tSimulated MIDI out 1\t7\t3\t-\n");
  // Short of room: whole lines only.
  std::string part(needed - 1, 'x');
  EXPECT_EQ(WqMDListOutputs(part.data(), needed - 1, nullptr), WQMD_ERR_OUTPUT_FULL);
  EXPECT_STREQ(part.c_str(), "0\tsim:0\tSimulated MIDI out 0\t7\t3\t-\n");
  // Each name listed is a choice the host may make.
  for (const char* listed : {"sim:0", "sim:1"}) {
    SCOPED_TRACE(listed);
    EXPECT_EQ(WqMDSelectOutput(listed), WQMD_OK);
  }
  EXPECT_EQ(WqMDSelectOutput("sim:"), WQMD_ERR_BAD_PARAM);
}

}  // namespace
}  // namespace wqmd::test
