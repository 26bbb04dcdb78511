// Whether the libraries the outputs load (FluidSynth, ALSA) print their own
// messages to standard error.  They do unless the host asks for quiet (the
// "messages" output option); each library, once loaded, adds the switch
// that turns its messages on and off, and gets the setting at once.
#pragma once

namespace wqmd::platform::posix {

using MessageSwitch = void (*)(bool quiet);

void AddLibraryMessageSwitch(MessageSwitch turn);
void SetLibraryMessagesQuiet(bool quiet);
bool LibraryMessagesQuiet();

}  // namespace wqmd::platform::posix
