/*
 * Reports progress on standard error at a limited rate. The constructor decides once between a bar
 * and plain lines and starts the clock; Update then drops calls that come too soon after the last
 * one shown. Clear, which the destructor also calls, wipes a drawn bar.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common.h"
#include "text_forms.h"

namespace wqmd::cli {
namespace {

constexpr auto kTerminalEvery = std::chrono::milliseconds(100);
constexpr auto kLineEvery = std::chrono::seconds(1);
constexpr int kBarWidth = 30;

}  // namespace

// The clock starts here, so a job shorter than the interval shows nothing.
Progress::Progress(std::string command)
    : command_(std::move(command)), terminal_(isatty(STDERR_FILENO) != 0), last_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { Clear(); }

void Progress::Update(const char* step, uint64_t doneMs, uint64_t totalMs) {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < (terminal_ ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(kTerminalEvery)
                               : std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLineEvery))) {
    return;
  }
  last_ = now;
  doneMs = std::min(doneMs, totalMs);
  // A total of zero counts as complete, which avoids dividing by it. With 45000 of 180000, percent
  // is 25 and the bar has 25 * 30 / 100 = 7 marks and 23 dots.
  const int percent = totalMs == 0 ? 100 : static_cast<int>(doneMs * 100 / totalMs);
  const std::string done = ClockText(static_cast<uint32_t>(std::min<uint64_t>(doneMs, UINT32_MAX)));
  const std::string total = ClockText(static_cast<uint32_t>(std::min<uint64_t>(totalMs, UINT32_MAX)));
  if (terminal_) {
    const int filled = percent * kBarWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%% %s %s of %s\033[K", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kBarWidth - filled), '.').c_str(), percent, step, done.c_str(),
                 total.c_str());
    drawn_ = true;
  } else {
    std::fprintf(stderr, "wqmd %s: %s %d%% (%s of %s)\n", command_.c_str(), step, percent, done.c_str(),
                 total.c_str());
  }
  std::fflush(stderr);
}

void Progress::Clear() {
  // Set just by the terminal branch of Update, so the escape codes stay out of a log.
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace wqmd::cli
