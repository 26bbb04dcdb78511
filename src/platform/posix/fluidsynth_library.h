// FluidSynth, loaded when it is first needed rather than linked: a process
// that plays nothing on the embedded synthesizer never maps it (nor the
// sound libraries it pulls in).  The functions are those of the
// fluidsynth.h this is compiled against, looked up in libfluidsynth.so.3.
#pragma once

#include <fluidsynth.h>

#include <string>

namespace wqmd::platform::posix {

// Every FluidSynth function the library calls, X(name) each.
#define WQMD_FLUIDSYNTH_FUNCTIONS(X)                                                                              \
  X(new_fluid_settings)                                                                                           \
  X(delete_fluid_settings)                                                                                        \
  X(fluid_settings_getnum)                                                                                        \
  X(fluid_settings_getnum_default)                                                                                \
  X(fluid_settings_setnum)                                                                                        \
  X(fluid_settings_getint)                                                                                        \
  X(fluid_settings_setint)                                                                                        \
  X(fluid_settings_setstr)                                                                                        \
  X(fluid_settings_foreach_option)                                                                                \
  X(new_fluid_synth)                                                                                              \
  X(delete_fluid_synth)                                                                                           \
  X(fluid_synth_sfload)                                                                                           \
  X(fluid_synth_noteon)                                                                                           \
  X(fluid_synth_noteoff)                                                                                          \
  X(fluid_synth_cc)                                                                                               \
  X(fluid_synth_program_change)                                                                                   \
  X(fluid_synth_channel_pressure)                                                                                 \
  X(fluid_synth_key_pressure)                                                                                     \
  X(fluid_synth_pitch_bend)                                                                                       \
  X(fluid_synth_all_notes_off)                                                                                    \
  X(fluid_synth_system_reset)                                                                                     \
  X(fluid_synth_set_gain)                                                                                         \
  X(fluid_synth_get_gain)                                                                                         \
  X(fluid_synth_get_active_voice_count)                                                                           \
  X(fluid_synth_write_s16)                                                                                        \
  X(fluid_synth_write_float)                                                                                      \
  X(fluid_synth_get_internal_bufsize)                                                                             \
  X(new_fluid_audio_driver)                                                                                       \
  X(delete_fluid_audio_driver)                                                                                    \
  X(fluid_set_log_function)

struct FluidSynthLibrary {
#define WQMD_FLUIDSYNTH_MEMBER(name) decltype(&::name) name;
  WQMD_FLUIDSYNTH_FUNCTIONS(WQMD_FLUIDSYNTH_MEMBER)
#undef WQMD_FLUIDSYNTH_MEMBER
};

// The shared object looked for.
inline constexpr char kFluidSynthLibraryName[] = "libfluidsynth.so.3";

// FluidSynth's functions, the library loaded on the first call; null when
// it cannot be loaded or lacks a function, and why (where given) then says
// which and why.  Thread-safe; later calls answer at once.
const FluidSynthLibrary* LoadFluidSynth(std::string* why = nullptr);

}  // namespace wqmd::platform::posix
