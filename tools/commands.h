// The subcommands of the host.  Each takes the arguments after its name and
// answers the process exit status (0 success, 1 failure, 2 bad usage).
#pragma once

namespace wqmd::cli {

int RunInfo(int argc, char** argv);
int RunEncode(int argc, char** argv);
int RunToMid(int argc, char** argv);
int RunDecode(int argc, char** argv);
int RunPlay(int argc, char** argv);
int RunRender(int argc, char** argv);
int RunDevices(int argc, char** argv);

}  // namespace wqmd::cli
