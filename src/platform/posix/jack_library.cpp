#include "platform/posix/jack_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/immortal.h"

namespace wqmd::platform::posix {
namespace {

constexpr char kLibraryFile[] = "libjack.so.0";

// libjack prints to standard error by default (a server that is not
// running, for one); the outputs say what went wrong in their own words.
void Silent(const char*) {}

struct Loaded {
  Loaded();
  JackLibrary table{};
  bool ok = false;
  std::string error;
};

template <typename Function>
bool Bind(void* handle, const char* name, Function* slot, std::string* missing) {
  *slot = reinterpret_cast<Function>(dlsym(handle, name));
  if (*slot == nullptr && missing->empty()) *missing = name;
  return *slot != nullptr;
}

Loaded::Loaded() {
  Loaded& loaded = *this;
  void* handle = dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    loaded.error = std::string("the JACK library is not installed (") + (why != nullptr ? why : kLibraryFile) + ")";
    return;
  }
  JackLibrary& t = loaded.table;
  std::string missing;
  Bind(handle, "jack_client_open", &t.client_open, &missing);
  Bind(handle, "jack_client_close", &t.client_close, &missing);
  Bind(handle, "jack_activate", &t.activate, &missing);
  Bind(handle, "jack_deactivate", &t.deactivate, &missing);
  Bind(handle, "jack_set_process_callback", &t.set_process_callback, &missing);
  Bind(handle, "jack_on_info_shutdown", &t.on_info_shutdown, &missing);
  Bind(handle, "jack_set_error_function", &t.set_error_function, &missing);
  Bind(handle, "jack_set_info_function", &t.set_info_function, &missing);
  Bind(handle, "jack_get_ports", &t.get_ports, &missing);
  Bind(handle, "jack_port_by_name", &t.port_by_name, &missing);
  Bind(handle, "jack_port_flags", &t.port_flags, &missing);
  Bind(handle, "jack_port_name", &t.port_name, &missing);
  Bind(handle, "jack_port_register", &t.port_register, &missing);
  Bind(handle, "jack_port_get_buffer", &t.port_get_buffer, &missing);
  Bind(handle, "jack_connect", &t.connect, &missing);
  Bind(handle, "jack_free", &t.free, &missing);
  Bind(handle, "jack_frame_time", &t.frame_time, &missing);
  Bind(handle, "jack_last_frame_time", &t.last_frame_time, &missing);
  Bind(handle, "jack_get_sample_rate", &t.get_sample_rate, &missing);
  Bind(handle, "jack_get_buffer_size", &t.get_buffer_size, &missing);
  Bind(handle, "jack_midi_clear_buffer", &t.midi_clear_buffer, &missing);
  Bind(handle, "jack_midi_event_write", &t.midi_event_write, &missing);
  if (!missing.empty()) {
    loaded.error = std::string("the JACK library ") + kLibraryFile + " has no " + missing;
    dlclose(handle);
    return;
  }
  t.set_error_function(Silent);
  t.set_info_function(Silent);
  loaded.ok = true;
}

}  // namespace

const JackLibrary* LoadJackLibrary(std::string* error) {
  // Built once and never destroyed, as the library stays mapped.
  const Loaded& loaded = Immortal<Loaded>();
  if (!loaded.ok && error != nullptr) *error = loaded.error;
  return loaded.ok ? &loaded.table : nullptr;
}

}  // namespace wqmd::platform::posix
