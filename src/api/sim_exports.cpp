// The exported functions of the simulation (wqmd_sim.h): the host's script
// of devices, clock and faults, and its reading of the journal.
#include "platform/platform.h"
#include "platform/sim/memory.h"
#include "platform/sim/midi_out.h"
#include "platform/sim/profile.h"
#include "platform/sim/state.h"
#include "platform/sim/timer.h"
#include "wqmd_sim.h"

namespace sim = wqmd::platform::sim;

extern "C" {

// Lets a C host drive the simulated platform. Each function is a thin pass-through: its arguments
// go unchanged to one function of the platform code, and any answer comes back as it is. No state
// is held and no argument is checked at this level. The first two choose the back end through
// SelectBackend; the rest go straight to the sim functions.
WQMD_EXPORT void WqSimActivate(void) { wqmd::platform::SelectBackend(wqmd::platform::BackendKind::Simulation); }
WQMD_EXPORT void WqSimDeactivate(void) { wqmd::platform::SelectBackend(wqmd::platform::BackendKind::System); }

WQMD_EXPORT void WqSimSetClock(uint32_t ms) { sim::SetClock(ms); }
WQMD_EXPORT uint32_t WqSimClock(void) { return sim::Clock(); }
WQMD_EXPORT void WqSimAdvance(uint32_t ms) { sim::Advance(ms); }

// The array goes on as a bare pointer, with no null test and no copy made at this level.
WQMD_EXPORT void WqSimSetDevices(uint32_t count, uint32_t mapperSupport, const uint32_t* deviceSupport) {
  sim::SetDevices(count, mapperSupport, deviceSupport);
}
WQMD_EXPORT void WqSimSetCapsFailure(uint32_t deviceId, uint32_t fails) { sim::SetCapsFailure(deviceId, fails); }
WQMD_EXPORT void WqSimSetTimerMinPeriod(uint32_t ms) { sim::SetTimerMinPeriod(ms); }
WQMD_EXPORT void WqSimSetVolumeValue(uint32_t deviceId, uint32_t value) { sim::SetVolumeValue(deviceId, value); }
WQMD_EXPORT uint32_t WqSimVolumeValue(uint32_t deviceId) { return sim::VolumeValue(deviceId); }
WQMD_EXPORT void WqSimSetProfileString(const char* section, const char* key, const char* value) {
  sim::SetProfileString(section, key, value);
}

WQMD_EXPORT void WqSimFail(uint32_t op, uint32_t count, uint32_t status) { sim::Fail(op, count, status); }
WQMD_EXPORT void WqSimFailAlloc(uint32_t skip, uint32_t count) { sim::FailAlloc(skip, count); }
WQMD_EXPORT void WqSimFailAllocSize(uint32_t size, uint32_t count) { sim::FailAllocSize(size, count); }
WQMD_EXPORT uint32_t WqSimLiveAllocations(void) { return sim::LiveAllocations(); }
WQMD_EXPORT uint32_t WqSimOpenOutputs(void) { return sim::OpenOutputs(); }
WQMD_EXPORT uint32_t WqSimActiveTimers(void) { return sim::ActiveTimers(); }
// The one signed answer among these functions: read as unsigned, a balance of -1 would show as
// 4294967295.
WQMD_EXPORT int32_t WqSimPeriodBalance(void) { return sim::PeriodBalance(); }

WQMD_EXPORT uint32_t WqSimCallCount(void) { return sim::CallCount(); }
// Entries need no conversion, since sim::Calls fills the host's own WqSimCall type directly.
WQMD_EXPORT uint32_t WqSimCalls(uint32_t first, WqSimCall* out, uint32_t max) { return sim::Calls(first, out, max); }
WQMD_EXPORT void WqSimClearCalls(void) { sim::ClearCalls(); }

}  // extern "C"
