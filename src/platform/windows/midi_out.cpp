// The MIDI outputs of the Windows back end: the outputs its table of drivers
// finds (core/output_set.h), which the system counts anew at each count.
// The mapper is the system's own, which a host's choice of a device by its
// name stands in for (core/midi_out_service.h).
#include "platform/windows/midi_out.h"

#include "platform/core/immortal.h"
#include "platform/windows/midi_driver.h"

namespace wqmd::platform::windows {
namespace {

class Outputs final : public core::OutputSet {
 public:
  Outputs() : OutputSet(MidiDrivers(), nullptr, true) {}
};

}  // namespace

core::OutputSet& MidiOuts() { return Immortal<Outputs>(); }

}  // namespace wqmd::platform::windows
