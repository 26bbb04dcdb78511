// wqmd play run as a program, on the real timer with the recording sink:
// files, standard input, a slow link, start offsets and Ctrl-C.
#include "cli_runner.h"

namespace wqmd::test {
namespace {

using HostPlayTest = CliTest;

TEST_F(HostPlayTest, PlaysFilesAndStandardInputOnTheMapperOutput) {
  WriteBytes(Path("short.mid"), ShortMidi());
  const std::string kru = Path("short.kru").string();
  ASSERT_EQ(Run({"encode", Path("short.mid").string(), "-o", kru}).code, 0);

  const std::vector<std::vector<std::string>> plays = {
      {"play", kru},
      {"play", Path("short.mid").string(), "--backlog", "200"},
      {"play", kru, "--from", "500", "--repeat", "2"},
      {"play", kru, "--rate", "400"},
  };
  for (const auto& args : plays) {
    RunResult result = Run(args);
    EXPECT_EQ(result.code, 0) << args.back() << " " << result.err;
    EXPECT_NE(result.err.find("output: record"), std::string::npos) << result.err;
  }
  RunResult piped = Run({"play", "-"}, kru);
  EXPECT_EQ(piped.code, 0) << piped.err;
  RunResult beyond = Run({"play", kru, "--from", "60000"});
  EXPECT_EQ(beyond.code, 1);
  EXPECT_NE(beyond.err.find("(WQMD_ST_END_OF_STREAM)"), std::string::npos) << beyond.err;
}

TEST_F(HostPlayTest, InterruptStopsThePlay) {
  TUNE_OR_SKIP(tune);
  // Stopped once the play shows its first position.
  RunResult result = Run({"play", tune}, "/dev/null", "playing ");
  EXPECT_EQ(result.code, 130) << result.err;
  EXPECT_NE(result.err.find("stopped at "), std::string::npos) << result.err;
}

}  // namespace
}  // namespace wqmd::test
