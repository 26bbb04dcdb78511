// The table of the Windows back end's MIDI drivers: winmm, whose operations
// come from its own file where this build has it; without it the entry only
// names what the build lacks.
#include "platform/windows/midi_driver.h"

#ifdef WQMD_HAVE_WINMM
#include "platform/windows/winmm_output.h"
#define WQMD_WINMM_OPS (&kWinmmDriverOps)
#else
#define WQMD_WINMM_OPS nullptr
#endif

namespace wqmd::platform::windows {
namespace {

// Each handle opens its device anew: several may hold one device at once.
const MidiDriver kWinmm{.name = "winmm",
                        .address = AddressRule::kRequired,
                        .form = nullptr,
                        .what = "winmm output",
                        .preferredList = nullptr,
                        .onlyWhenChosen = false,
                        .automatic = false,
                        .options = nullptr,
                        .ops = WQMD_WINMM_OPS,
                        .open = OpenMode::kPerHandle};

const MidiDriver* const kDrivers[] = {&kWinmm};

}  // namespace

const MidiDriverTable& MidiDrivers() {
  static const MidiDriverTable table{kDrivers, std::size(kDrivers)};
  return table;
}

}  // namespace wqmd::platform::windows

namespace wqmd::platform {

const MidiDriverTable& SystemDrivers() { return windows::MidiDrivers(); }

}  // namespace wqmd::platform
