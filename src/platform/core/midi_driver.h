// The table of MIDI drivers a system back end builds its outputs from, one
// entry per driver: its name (the first word of an output choice,
// "alsa:128:0"), what it is, and what it does: discover its outputs, resolve
// an address to one of them, offer one to the automatic choice, keep why its
// latest open failed.  Each back end lists its entries, each built under its
// own build condition; an entry of a driver the build lacks only says so.
//
// Discovery runs at every engine start, so it only looks: no driver loads
// its library, opens a device or prints anything there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/midi_output.h"
#include "platform/core/output_choice.h"

namespace wqmd::platform {

// What a driver does, from the file that builds it.
struct MidiDriverOps {
  // Appends the outputs the driver sees now to outputs; context is the
  // table's (what the back end hands its drivers, or null).
  void (*discover)(MidiOutputs* outputs, const void* context);
  // The index in outputs of the output address names ("" when the words
  // have none), or -1.  *why gets what follows the choice in a sentence:
  // "" or ": the recording sink" when found, ", but ..." when not.
  int (*resolve)(const std::string& address, const MidiOutputs& outputs, std::string* why);
  // What the automatic choice gets from this driver: an index into
  // outputs and why, or -1 and why not.  Null where it is not automatic.
  int (*offer)(const MidiOutputs& outputs, std::string* why);
  // Why the latest open of one of its outputs failed ("" when none did);
  // null where an open never fails.
  std::string (*lastError)();
  // What one of its options holds ("soundfont": the file and where it came
  // from), and whether it takes a value (0, or kMmSysErrInvalParam for a
  // value it refuses, with why).  Null where it has no options.
  void (*getOption)(const std::string& key, std::string* value, std::string* reason);
  uint32_t (*checkOption)(const std::string& key, const std::string& value, std::string* why);
  // Waits at most maxMs for closed outputs to stop sounding; null where
  // none sounds on.
  void (*waitTail)(uint32_t maxMs);
  // Of a driver that opens per handle: a new output, not open, of one of
  // its own device ids, the mapper's (kMidiMapper) included.  The system
  // behind it checks the id when the output is asked for its capabilities
  // or opened.  Null for a driver that opens per output.
  std::unique_ptr<MidiOutput> (*device)(uint32_t deviceId) = nullptr;
};

// How the outputs of a driver are opened.
enum class OpenMode {
  // One open per output, shared by every handle on it: its first open opens
  // it, its last close closes it (the player and a device handle share the
  // mapper's synthesizer).
  kPerOutput,
  // Every handle opens a device of its own, by the driver's own device id,
  // and several may be open on one device at once (winmm's outputs).  Its
  // device ids are the table's: such a driver is the only one of its table.
  kPerHandle,
};

struct MidiDriver {
  const char* name;     // the choice's first word: "synth", "alsa", "record", "none"
  AddressRule address;  // whether its words take an address
  const char* form;     // its words as help shows them ("alsa:CLIENT:PORT"); null: not shown
  const char* what;     // in sentences: "embedded synthesizer"
  // The environment variable that lists addresses the automatic choice
  // takes first, comma-separated (ALSA_OUTPUT_PORTS), or null.
  const char* preferredList;
  // Offered only when the choice names it, and alone then (the recording sink).
  bool onlyWhenChosen;
  // Whether the automatic choice asks it for an output (ops->offer).
  bool automatic;
  // The output options it owns, space-separated ("soundfont audio-driver"), or null.
  const char* options;
  // Null for a driver this build lacks, and for none.
  const MidiDriverOps* ops;
  OpenMode open = OpenMode::kPerOutput;

  bool Built() const { return ops != nullptr; }
};

// The index of the output named name in outputs, or -1.
int IndexOfOutput(const MidiOutputs& outputs, const std::string& name);

// Every driver of a back end, in the order of device ids and of the
// automatic choice.
struct MidiDriverTable {
  const MidiDriver* const* drivers;
  size_t count;
  const void* context = nullptr;  // handed to every discover

  const MidiDriver* const* begin() const { return drivers; }
  const MidiDriver* const* end() const { return drivers + count; }
  // The driver a choice names, or null.
  const MidiDriver* Find(const std::string& name) const;
  // The driver that owns an output option, or null.
  const MidiDriver* OptionOwner(const std::string& key) const;
  // The forms of the words the table takes, one per driver.
  std::vector<OutputWord> Words() const;
  // Parses words as the table takes them.
  OutputChoice Parse(const std::string& words) const;
  // "synth, alsa:CLIENT:PORT, none": the words help shows.
  std::string ShownForms() const;
};

// The choice in effect, parsed against a table; label says where it came
// from, in sentences.
struct MapperChoice {
  OutputChoice choice;
  std::string label;  // "WQMD_MIDI_OUT" or "the host's output"
  bool fromHost = false;
};

// The outputs the drivers see now, in device-id order: each driver's, in
// table order.  A driver offered only when chosen (the recording sink) is
// then offered alone.
MidiOutputs DiscoverMidiOutputs(const MidiDriverTable& drivers, const MapperChoice& choice);

// The index into outputs that the MIDI mapper stands for, or -1 for none;
// why receives a sentence that says which output was chosen and why.  The
// choice when one is made, and nothing else then; failing that, the first
// address named by a driver's preferred list that is there; failing that,
// the first output a driver offers, in table order; else none, with each
// driver's reason.
int ChooseMapperOutput(const MidiDriverTable& drivers, const MidiOutputs& outputs, const MapperChoice& choice,
                       std::string* why);

}  // namespace wqmd::platform
