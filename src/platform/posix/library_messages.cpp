// The quiet setting of the loaded libraries' messages, and their switches.
#include "platform/posix/library_messages.h"

#include <mutex>

#include "platform/core/immortal.h"

namespace wqmd::platform::posix {
namespace {

// The table and the quiet flag change under one lock, and the switches are called while it is
// held. A switch must therefore never call back into these functions, or it would wait on its own
// lock.
struct Switches {
  std::mutex lock;
  bool quiet = false;
  MessageSwitch turns[4] = {};
  unsigned count = 0;
};

}  // namespace

void AddLibraryMessageSwitch(MessageSwitch turn) {
  Switches& switches = Immortal<Switches>();
  std::lock_guard<std::mutex> hold(switches.lock);
  if (switches.count < std::size(switches.turns)) switches.turns[switches.count++] = turn;
  // Called under the lock, so a setting made at the same moment is either seen here or reaches
  // this switch through the table.
  turn(switches.quiet);
}

void SetLibraryMessagesQuiet(bool quiet) {
  Switches& switches = Immortal<Switches>();
  std::lock_guard<std::mutex> hold(switches.lock);
  switches.quiet = quiet;
  for (unsigned i = 0; i < switches.count; ++i) switches.turns[i](quiet);
}

bool LibraryMessagesQuiet() {
  Switches& switches = Immortal<Switches>();
  std::lock_guard<std::mutex> hold(switches.lock);
  return switches.quiet;
}

}  // namespace wqmd::platform::posix
