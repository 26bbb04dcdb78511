// The simulation's state, its journal and its injected faults (see state.h).
#include "platform/sim/state.h"

#include <algorithm>

#include "platform/core/immortal.h"

namespace wqmd::platform::sim {

// Keeps the one simulation state and the bookkeeping around it: Fail arms a fault for an
// operation, Failing uses it up one call at a time, and Journal stamps each call with the virtual
// time for Calls to copy out.
SimState& State() { return Immortal<SimState>(); }

void Reset() { State() = SimState{}; }

void Journal(uint32_t op, uint32_t arg0, uint32_t arg1, uint32_t arg2, uint32_t result) {
  State().journal.push_back(WqSimCall{Clock(), op, arg0, arg1, arg2, result});
}

bool Failing(uint32_t op, uint32_t* status) {
  // op indexes the array unchecked, so it must be below kOpCount.
  Fault& fault = State().faults[op];
  // With no fault armed, status keeps the value the caller preset.
  if (fault.count == 0) return false;
  --fault.count;
  *status = fault.status;
  return true;
}

void Fail(uint32_t op, uint32_t count, uint32_t status) {
  if (op == 0 || op >= kOpCount) return;
  State().faults[op] = Fault{count, status};
}

uint32_t CallCount() { return static_cast<uint32_t>(State().journal.size()); }

uint32_t Calls(uint32_t first, WqSimCall* out, uint32_t max) {
  const std::vector<WqSimCall>& journal = State().journal;
  if (out == nullptr || first >= journal.size()) return 0;
  // With 10 entries, first 8 and max 5, this gives 2.
  const uint32_t count = std::min<uint32_t>(max, static_cast<uint32_t>(journal.size() - first));
  std::copy_n(journal.begin() + first, count, out);
  return count;
}

void ClearCalls() {
  std::vector<WqSimCall>& journal = State().journal;
  journal.clear();
  journal.shrink_to_fit();
}

}  // namespace wqmd::platform::sim
