// Shared pieces of the command-line host: option parsing, exit statuses,
// messages that name the library's status, and file input and output.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wqmd::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// "stream is corrupt (WQMD_ERR_CORRUPT)"; "status 12345" for a value that
// the library has no name for.
std::string StatusText(uint32_t status);

// Prints "wqmd COMMAND: what: <status text>" and answers kExitFailure.
int Fail(const std::string& command, const std::string& what, uint32_t status);
// Prints "wqmd COMMAND: what (WQMD_ERR_...)", the status by its name alone
// where what says it all, and answers kExitFailure.
int FailNamed(const std::string& command, const std::string& what, uint32_t status);
// Prints "wqmd COMMAND: message" and answers kExitFailure.
int FailText(const std::string& command, const std::string& message);
// Prints "wqmd COMMAND: message" and a pointer to --help; answers kExitUsage.
int UsageError(const std::string& command, const std::string& message);

struct OptionDef {
  const char* longName;   // "output" for --output
  char shortName;         // 'o' for -o, 0 for none
  bool takesValue;
};

// The parsed command line of one subcommand.  Options are known by their
// long name; "--" ends the options, and "-" alone is an operand (standard
// input).
struct ParsedArgs {
  std::map<std::string, std::string> values;  // option -> value ("" for flags)
  std::vector<std::string> operands;
  std::string error;                          // set when the line is not understood

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  std::string Get(const std::string& name) const;
};

ParsedArgs ParseArgs(int argc, char** argv, const std::vector<OptionDef>& options);

// A decimal number of 0 to max, digits only; nullopt for anything else.
std::optional<uint32_t> ParseNumber(const std::string& text, uint32_t max = 0xFFFFFFFFu);

// Reads a whole file, or standard input for "-"; on failure answers false
// with a sentence in error.
bool ReadInput(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// "cannot write standard output: <the system's reason>", for a write to
// standard output that failed just now.
std::string StandardOutputError();
// Flushes and closes standard output as a command's last step, so that a
// write that failed (a full disk, a closed pipe) is never success.  Prints
// "wqmd COMMAND: cannot write standard output: ..." unless quiet; answers
// kExitOk or kExitFailure.  Standard output closed before the command ran
// and left unused is no failure.
int CloseStandardOutput(const std::string& command, bool quiet);

// "song.kru" for "dir/song.mid" with the new extension ".kru".
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// The name an input is shown under in messages.
inline std::string ShownName(const std::string& path) { return path == "-" ? "standard input" : path; }
// The name an output is shown under in messages.
inline std::string ShownOutputName(const std::string& path) { return path == "-" ? "standard output" : path; }

}  // namespace wqmd::cli
