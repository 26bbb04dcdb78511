// The table of the POSIX back end's MIDI drivers, in device-id order: the
// embedded synthesizer, the ALSA sequencer, JACK, the recording sink, none.  Each
// driver's operations come from its own file where this build has its
// library; without it the entry only names what the build lacks.
#include "platform/posix/midi_driver.h"
#include "platform/posix/recording_output.h"

#ifdef WQMD_HAVE_FLUIDSYNTH
#include "platform/posix/synth_output.h"
// Only the guarded header declares the driver's operations, so each macro falls back to nullptr
// where the library is absent. The table entry still compiles then, and its null ops tell the
// callers that there is nothing to call.
#define WQMD_SYNTH_OPS (&kSynthDriverOps)
#else
#define WQMD_SYNTH_OPS nullptr
#endif
#ifdef WQMD_HAVE_ALSA
#include "platform/posix/alsa_output.h"
#define WQMD_ALSA_OPS (&kAlsaDriverOps)
#else
#define WQMD_ALSA_OPS nullptr
#endif
#ifdef WQMD_HAVE_JACK
#include "platform/posix/jack_output.h"
#define WQMD_JACK_OPS (&kJackDriverOps)
#else
#define WQMD_JACK_OPS nullptr
#endif

namespace wqmd::platform::posix {
namespace {

// Answers -1, which is no index into the outputs, so that choosing "none" is a valid choice that
// leads to no output. The reason begins with a colon because it continues a sentence, as in the
// recording sink's Resolve.
int ResolveNone(const std::string&, const MidiOutputs&, std::string* why) {
  *why = ": no output";
  return -1;
}

void DiscoverNothing(MidiOutputs*, const void*) {}

// The nulls are hooks this driver does without. OutputTable tests checkOption, getOption,
// lastError and waitTail for null before it calls them, so a new caller of a hook must do the
// same.
const MidiDriverOps kNoneOps{DiscoverNothing, ResolveNone, nullptr, nullptr, nullptr, nullptr, nullptr};

// The words in options are the keys under which OptionOwner is asked for a driver. They must stay
// spelled as in kNames of output_settings.cpp, which decides first whether a key is known.
const MidiDriver kSynth{.name = "synth",
                        .address = AddressRule::kNone,
                        .form = "synth",
                        .what = "embedded synthesizer",
                        .preferredList = nullptr,
                        .onlyWhenChosen = false,
                        .automatic = true,
                        .options = "soundfont audio-driver",
                        .ops = WQMD_SYNTH_OPS};
const MidiDriver kAlsa{.name = "alsa",
                       .address = AddressRule::kRequired,
                       .form = "alsa:CLIENT:PORT",
                       .what = "ALSA sequencer output",
                       .preferredList = "ALSA_OUTPUT_PORTS",
                       .onlyWhenChosen = false,
                       .automatic = true,
                       .options = nullptr,
                       .ops = WQMD_ALSA_OPS};
const MidiDriver kJack{.name = "jack",
                       .address = AddressRule::kOptional,
                       .form = "jack, jack:CLIENT:PORT",
                       .what = "JACK output",
                       .preferredList = nullptr,
                       .onlyWhenChosen = false,
                       .automatic = true,
                       .options = nullptr,
                       .ops = WQMD_JACK_OPS};
// The recording sink needs no library, so its operations are present in every build. It has
// onlyWhenChosen set and automatic cleared, so that a log for tests does not take the place of a
// real output.
const MidiDriver kRecord{.name = "record",
                         .address = AddressRule::kNone,
                         .form = nullptr,
                         .what = "recording sink",
                         .preferredList = nullptr,
                         .onlyWhenChosen = true,
                         .automatic = false,
                         .options = nullptr,
                         .ops = &kRecordingDriverOps};
const MidiDriver kNone{.name = "none",
                       .address = AddressRule::kNone,
                       .form = "none",
                       .what = "output",
                       .preferredList = nullptr,
                       .onlyWhenChosen = false,
                       .automatic = false,
                       .options = nullptr,
                       .ops = &kNoneOps};

// The position here sets the device ids, so moving an entry renumbers the outputs that hosts see.
const MidiDriver* const kDrivers[] = {&kSynth, &kAlsa, &kJack, &kRecord, &kNone};

}  // namespace

// The table is built on the first call, which makes it usable from other static initializers. It
// refers to kDrivers, which lives as long as the process.
const MidiDriverTable& MidiDrivers() {
  static const MidiDriverTable table{kDrivers, std::size(kDrivers)};
  return table;
}

}  // namespace wqmd::platform::posix

namespace wqmd::platform {

const MidiDriverTable& SystemDrivers() { return posix::MidiDrivers(); }

}  // namespace wqmd::platform
