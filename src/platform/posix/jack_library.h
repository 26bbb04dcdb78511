// The JACK client library, loaded with dlopen the first time an output or a
// listing needs it, so that a program that plays nothing on JACK maps none
// of it.  Only the headers are needed to build; the functions are reached
// through one table.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <string>

namespace wqmd::platform::posix {

struct JackLibrary {
  decltype(&::jack_client_open) client_open;
  decltype(&::jack_client_close) client_close;
  decltype(&::jack_activate) activate;
  decltype(&::jack_deactivate) deactivate;
  decltype(&::jack_set_process_callback) set_process_callback;
  decltype(&::jack_on_info_shutdown) on_info_shutdown;
  decltype(&::jack_set_error_function) set_error_function;
  decltype(&::jack_set_info_function) set_info_function;
  decltype(&::jack_get_ports) get_ports;
  decltype(&::jack_port_by_name) port_by_name;
  decltype(&::jack_port_flags) port_flags;
  decltype(&::jack_port_name) port_name;
  decltype(&::jack_port_register) port_register;
  decltype(&::jack_port_get_buffer) port_get_buffer;
  decltype(&::jack_connect) connect;
  decltype(&::jack_free) free;
  decltype(&::jack_frame_time) frame_time;
  decltype(&::jack_last_frame_time) last_frame_time;
  decltype(&::jack_get_sample_rate) get_sample_rate;
  decltype(&::jack_get_buffer_size) get_buffer_size;
  decltype(&::jack_midi_clear_buffer) midi_clear_buffer;
  decltype(&::jack_midi_event_write) midi_event_write;
};

// The table, loaded on the first call (later calls answer the same); null
// when the library or one of its functions is missing, and then error says
// which.  Never unloaded: a client's threads may outlive any owner.
const JackLibrary* LoadJackLibrary(std::string* error);

}  // namespace wqmd::platform::posix
