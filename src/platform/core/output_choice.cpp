// ParseOutputChoice.
#include "platform/core/output_choice.h"

namespace wqmd::platform {

// Splits the words at the first colon, finds the form named by the part before it, and judges the
// address by that form's rule. Later colons stay in the address: "alsa:128:0" gives "alsa" and
// "128:0". The first form of that name decides.
OutputChoice ParseOutputChoice(const std::string& words, const OutputWord* forms, size_t count) {
  OutputChoice choice;
  choice.words = words;
  if (words.empty()) return choice;
  const size_t colon = words.find(':');
  const std::string driver = words.substr(0, colon);
  const bool hasAddress = colon != std::string::npos;
  const std::string address = hasAddress ? words.substr(colon + 1) : "";
  for (size_t i = 0; i < count; ++i) {
    if (driver != forms[i].driver) continue;
    // An address, where one is given, is never empty ("alsa:" is no choice).
    const bool fits = forms[i].address == AddressRule::kNone ? !hasAddress
                      : forms[i].address == AddressRule::kRequired ? !address.empty()
                                                                   : !hasAddress || !address.empty();
    choice.valid = fits;
    // Under kRequired, "alsa:" is invalid but keeps its driver, while a bare "alsa" leaves driver
    // empty.
    if (fits || (forms[i].address == AddressRule::kRequired && hasAddress)) choice.driver = driver;
    if (fits) choice.address = address;
    return choice;
  }
  choice.valid = false;
  return choice;
}

}  // namespace wqmd::platform
