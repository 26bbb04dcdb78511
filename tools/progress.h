// Progress of a long job on standard error: a bar redrawn in place on a
// terminal, else one line a second, so that a log stays readable.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace wqmd::cli {

class Progress {
 public:
  // command names the lines ("wqmd render: ...").
  explicit Progress(std::string command);
  ~Progress();  // clears the bar
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // done of total units of the step named, shown as milliseconds of music.
  void Update(const char* step, uint64_t doneMs, uint64_t totalMs);
  void Clear();

 private:
  std::string command_;
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace wqmd::cli
