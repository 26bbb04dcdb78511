// ALSA's library, loaded when it is first needed rather than linked: a
// process that never looks at the sequencer never maps it.  The functions
// are those of the asoundlib.h this is compiled against, looked up in
// libasound.so.2.
#pragma once

#include <alsa/asoundlib.h>

#include <string>

namespace wqmd::platform::posix {

// Every ALSA function the library calls, X(name) each.
#define WQMD_ALSA_FUNCTIONS(X)        \
  X(snd_strerror)                     \
  X(snd_lib_error_set_handler)        \
  X(snd_seq_open)                     \
  X(snd_seq_close)                    \
  X(snd_seq_client_id)                \
  X(snd_seq_set_client_name)          \
  X(snd_seq_create_simple_port)       \
  X(snd_seq_connect_to)               \
  X(snd_seq_event_output_direct)      \
  X(snd_seq_drain_output)             \
  X(snd_seq_parse_address)            \
  X(snd_seq_client_info_malloc)       \
  X(snd_seq_client_info_free)         \
  X(snd_seq_client_info_set_client)   \
  X(snd_seq_client_info_get_client)   \
  X(snd_seq_client_info_get_name)     \
  X(snd_seq_client_info_get_pid)      \
  X(snd_seq_query_next_client)        \
  X(snd_seq_port_info_malloc)         \
  X(snd_seq_port_info_free)           \
  X(snd_seq_port_info_set_client)     \
  X(snd_seq_port_info_set_port)       \
  X(snd_seq_port_info_get_port)       \
  X(snd_seq_port_info_get_name)       \
  X(snd_seq_port_info_get_type)       \
  X(snd_seq_port_info_get_capability) \
  X(snd_seq_query_next_port)

struct AlsaLibrary {
#define WQMD_ALSA_MEMBER(name) decltype(&::name) name;
  WQMD_ALSA_FUNCTIONS(WQMD_ALSA_MEMBER)
#undef WQMD_ALSA_MEMBER
};

inline constexpr char kAlsaLibraryName[] = "libasound.so.2";

// ALSA's functions, the library loaded on the first call; null when it
// cannot be loaded or lacks a function, and why (where given) then says
// which and why.  Thread-safe; later calls answer at once.
const AlsaLibrary* LoadAlsa(std::string* why = nullptr);

}  // namespace wqmd::platform::posix
