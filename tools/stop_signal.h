// SIGINT and SIGTERM as a request to stop: the handler only notes the
// signal, and a long job looks at the note between its steps, so that it
// stops cleanly (its temporary file removed, its output closed).
#pragma once

namespace wqmd::cli {

void CatchStopSignals();
// The signal that asked for a stop, or 0.
int StopSignal();
// The exit status for a job stopped by that signal: 128 + its number.
int StoppedExit(int signal);

}  // namespace wqmd::cli
