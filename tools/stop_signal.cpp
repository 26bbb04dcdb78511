/*
 * CatchStopSignals has to run first; from then on the latest SIGINT or SIGTERM stays in one
 * variable, which nothing here resets, for StopSignal to read.
 */
#include "stop_signal.h"

#include <signal.h>

namespace wqmd::cli {
namespace {

volatile sig_atomic_t stopSignal = 0;

void OnStop(int signal) { stopSignal = signal; }

}  // namespace

void CatchStopSignals() {
  struct sigaction action{};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() { return stopSignal; }

int StoppedExit(int signal) { return 128 + signal; }

}  // namespace wqmd::cli
