// JACK's client library, loaded when it is first needed rather than linked:
// a process that never looks for a JACK server never maps it.  The
// functions are those of the jack.h this is compiled against, looked up in
// libjack.so.0.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <string>

namespace wqmd::platform::posix {

// Every JACK function the library calls, X(name) each.
#define WQMD_JACK_FUNCTIONS(X)    \
  X(jack_client_open)             \
  X(jack_client_close)            \
  X(jack_activate)                \
  X(jack_set_process_callback)    \
  X(jack_on_info_shutdown)        \
  X(jack_set_error_function)      \
  X(jack_set_info_function)       \
  X(jack_get_ports)               \
  X(jack_port_by_name)            \
  X(jack_port_flags)              \
  X(jack_port_name)               \
  X(jack_port_register)           \
  X(jack_port_get_buffer)         \
  X(jack_connect)                 \
  X(jack_free)                    \
  X(jack_frame_time)              \
  X(jack_last_frame_time)         \
  X(jack_midi_clear_buffer)       \
  X(jack_midi_event_write)

struct JackLibrary {
#define WQMD_JACK_MEMBER(name) decltype(&::name) name;
  WQMD_JACK_FUNCTIONS(WQMD_JACK_MEMBER)
#undef WQMD_JACK_MEMBER
};

inline constexpr char kJackLibraryName[] = "libjack.so.0";

// JACK's functions, the library loaded on the first call; null when it
// cannot be loaded or lacks a function, and why (where given) then says
// which and why.  Thread-safe; later calls answer at once.
const JackLibrary* LoadJack(std::string* why = nullptr);

}  // namespace wqmd::platform::posix
