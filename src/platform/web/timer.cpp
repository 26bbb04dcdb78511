// The pump of the web back end's timers, on the page's own thread.
#include "platform/web/timer.h"

namespace wqmd::platform::web {

void PumpedTimers::Pump() {
  // A callback may kill or schedule events, so the next one is looked up
  // afresh each time.  New one-shots are due at least a millisecond ahead
  // and periodic events move past now, so the loop ends.
  const uint64_t now = now_();
  core::TimerEvent fired{};
  while (queue_.TakeDue(now, &fired)) {
    fired.callback(fired.id, 0, fired.user, 0, 0);
    queue_.Finished();
  }
}

}  // namespace wqmd::platform::web
