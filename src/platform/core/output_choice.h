// The host's choice of MIDI output in words (WQMD_MIDI_OUT, WqMDSelectOutput),
// parsed once into a record: the driver the first word names and the address
// that follows it.  "synth", "alsa:128:0", "alsa:FLUID Synth:0", "none",
// "record" are choices; "" hands the choice to the back end's own rule.
#pragma once

#include <cstddef>
#include <string>

namespace wqmd::platform {

// Whether a driver's words take an address after "NAME:".
enum class AddressRule { kNone, kRequired, kOptional };

// One form of the words a back end takes: a driver's name and its rule.
struct OutputWord {
  const char* driver;
  AddressRule address;
};

struct OutputChoice {
  std::string words;    // as given; "" for the back end's own rule
  std::string driver;   // the first word ("alsa"), "" for the back end's own rule
  std::string address;  // what follows the first ':' ("128:0"), "" for none
  // Whether the words are one of the forms.  A driver's name with an empty
  // address where it needs one ("alsa:") still names the driver, so that
  // what comes of it can be explained; it is not a valid choice.
  bool valid = true;

  bool Automatic() const { return words.empty(); }
};

// Parses words against the forms a back end takes (case matters: "SYNTH"
// is not a choice).  Words that match no form give valid = false and, but
// for the case above, driver and address empty.
OutputChoice ParseOutputChoice(const std::string& words, const OutputWord* forms, size_t count);

}  // namespace wqmd::platform
