/*
 * Turns a subcommand's arguments into options and operands, reads input whole into memory, and
 * reports failures on standard error. The message helpers answer the exit status, so a command can
 * print and return in one statement. ParseArgs prints nothing: it leaves its complaint in
 * ParsedArgs::error, and the command decides when to hand that to UsageError. CloseStandardOutput
 * has to come last, since nothing can be printed to standard output after it.
 */
#include "common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wqmd_ext.h"

namespace wqmd::cli {

std::string StatusText(uint32_t status) {
  const std::string name = WqMDStatusName(status);
  if (name == "unknown") return "status " + std::to_string(status);
  return std::string(WqMDStatusText(status)) + " (" + name + ")";
}

int Fail(const std::string& command, const std::string& what, uint32_t status) {
  std::fprintf(stderr, "wqmd %s: %s: %s\n", command.c_str(), what.c_str(), StatusText(status).c_str());
  return kExitFailure;
}

int FailNamed(const std::string& command, const std::string& what, uint32_t status) {
  std::fprintf(stderr, "wqmd %s: %s (%s)\n", command.c_str(), what.c_str(), WqMDStatusName(status));
  return kExitFailure;
}

int FailText(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "wqmd %s: %s\n", command.c_str(), message.c_str());
  return kExitFailure;
}

int UsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "wqmd %s: %s\nTry 'wqmd %s --help'.\n", command.c_str(), message.c_str(), command.c_str());
  return kExitUsage;
}

// Answers "" for an option that is absent, for a flag, and for an empty value alike; Has tells an
// absent one from the others.
std::string ParsedArgs::Get(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

ParsedArgs ParseArgs(int argc, char** argv, const std::vector<OptionDef>& options) {
  ParsedArgs parsed;
  // The first mistake is the one reported. The loop still goes on, so that later options such as
  // --help are recorded.
  auto fail = [&parsed](std::string message) {
    if (parsed.error.empty()) parsed.error = std::move(message);
  };
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // Taking "-" and "" as operands here also guarantees that what follows has at least two
    // characters, which the look at arg[1] below relies on.
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const OptionDef* option = nullptr;
    std::string inlineValue;
    bool hasInline = false;
    if (arg.rfind("--", 0) == 0) {
      std::string name = arg.substr(2);
      // Split at the first '=', so "--output=a=b.mid" gives the value "a=b.mid".
      size_t eq = name.find('=');
      if (eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        hasInline = true;
        name.resize(eq);
      }
      for (const OptionDef& s : options) {
        if (name == s.longName) option = &s;
      }
      if (option == nullptr) {
        fail("unknown option '--" + name + "'");
        continue;
      }
    } else {
      for (const OptionDef& s : options) {
        if (s.shortName != 0 && arg[1] == s.shortName) option = &s;
      }
      if (option == nullptr) {
        fail("unknown option '" + arg.substr(0, 2) + "'");
        continue;
      }
      // The rest of a short option is its value: "-oout.mid" means out.mid. Short flags therefore
      // cannot be joined; "-fh" is refused because --force takes no value.
      if (arg.size() > 2) {
        inlineValue = arg.substr(2);
        hasInline = true;
      }
    }
    if (!option->takesValue) {
      if (hasInline) fail("option '--" + std::string(option->longName) + "' takes no value");
      parsed.values[option->longName] = "";
      continue;
    }
    if (!hasInline) {
      if (i + 1 >= argc) {
        fail("option '--" + std::string(option->longName) + "' needs a value");
        continue;
      }
      // The next argument is taken whatever it looks like, so "-o -f" names a file "-f" and does
      // not set force.
      inlineValue = argv[++i];
    }
    // A repeated option overwrites the earlier value: the last one wins.
    parsed.values[option->longName] = inlineValue;
  }
  return parsed;
}

std::optional<uint32_t> ParseNumber(const std::string& text, uint32_t max) {
  // Ten digits are enough for 4294967295, and at most 9999999999 fits easily in 64 bits, so the
  // sum cannot wrap before it is compared with max. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return static_cast<uint32_t>(value);
}

bool ReadInput(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes->insert(bytes->end(), chunk, chunk + n);
  }
  // fread answers 0 at the end of the file and on an error alike; only ferror tells them apart.
  // After a failure, bytes may hold the part that was read.
  const bool failed = std::ferror(file) != 0;
  // Saved now, because fclose may change errno before the message is made.
  const int readErrno = errno;
  if (file != stdin) std::fclose(file);
  if (failed) {
    *error = "cannot read " + ShownName(path) + ": " + std::strerror(readErrno);
    return false;
  }
  return true;
}

std::string StandardOutputError() { return std::string("cannot write standard output: ") + std::strerror(errno); }

int CloseStandardOutput(const std::string& command, bool quiet) {
  // Asked before fclose, after which the stream may no longer be used. An earlier failed write
  // counts even if the close itself succeeds.
  const bool failedBefore = std::ferror(stdout) != 0;
  // Cleared so that a reason left by some older call is not reported as the cause of this close.
  errno = 0;
  const bool closeFailed = std::fclose(stdout) != 0;
  const int closeErrno = errno;
  if (!failedBefore && (!closeFailed || closeErrno == EBADF)) return kExitOk;
  if (!quiet) {
    const std::string why = closeFailed && closeErrno != 0 ? std::strerror(closeErrno) : "a write failed";
    std::fprintf(stderr, "wqmd%s%s: cannot write standard output: %s\n", command.empty() ? "" : " ", command.c_str(),
                 why.c_str());
  }
  return kExitFailure;
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot in a directory name or at the start of the file name begins no extension: "a.b/song"
  // becomes "a.b/song.mid" and ".kru" becomes ".kru.mid". Without a slash, npos + 1 wraps to 0, so
  // the last test still finds a leading dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
    return path + extension;
  }
  return path.substr(0, dot) + extension;
}

}  // namespace wqmd::cli
