/*
 * Builds a FluidSynth synthesizer with its SoundFont loaded, feeds it packed MIDI messages,
 * silences it and takes it down again. Creation goes from checking the file through the settings
 * and the caller's hook to the synthesizer and the loading; the first step that fails deletes what
 * exists and leaves a sentence for the caller. Meanwhile a capture collects the library's error
 * lines, so that the sentence can carry them. The captures share one process-wide sink and must
 * end in the reverse order of their start.
 */
#include "platform/posix/synth_core.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/core/short_message.h"

namespace wqmd::platform::posix {
namespace {

// These values also index saved_, where the capture keeps the handler each level had.
constexpr int kLevels[] = {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG};

// FluidSynth's log functions are process-wide: one capture is in charge at a
// time, the innermost.
std::string* capturedErrors = nullptr;

// Keeps panics and errors only, joined as "first; second". Lines of the other levels vanish, since
// this function stands in for the handler that would print them.
void KeepMessage(int level, const char* message, void*) {
  if (capturedErrors == nullptr || message == nullptr) return;
  if (level != FLUID_PANIC && level != FLUID_ERR) return;
  if (!capturedErrors->empty()) *capturedErrors += "; ";
  *capturedErrors += message;
}

// FluidSynth's loader of DLS files (libinstpatch) reports what it cannot
// parse through GLib's log ("** CRITICAL **" lines), not FluidSynth's.  GLib
// is there whenever FluidSynth is; its default handler is swapped for one
// that drops the lines, without a build dependency on GLib's headers.
using GLogHandler = void (*)(const char* domain, int level, const char* message, void* data);
using SetDefaultHandler = GLogHandler (*)(GLogHandler handler, void* data);

// The handler types are written by hand, so they must go on matching GLib's calling convention for
// g_log_set_default_handler.
void DropGLibMessage(const char*, int, const char*, void*) {}

SetDefaultHandler GLibSetDefaultHandler() {
  // Looked up once, and a null result is kept as well, so the first call has to come after
  // FluidSynth has been loaded. RTLD_NOLOAD finds GLib only if it is already in the process. The
  // handle is never closed, so the address stays valid.
  static const SetDefaultHandler set = [] {
    void* glib = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    return glib == nullptr ? nullptr : reinterpret_cast<SetDefaultHandler>(dlsym(glib, "g_log_set_default_handler"));
  }();
  return set;
}

}  // namespace

// The previous sink is saved in the initializer list, before the body replaces it; that is what
// lets captures nest. A verbose capture changes nothing, so the destructor must skip its work
// under the same condition.
SynthLogCapture::SynthLogCapture(const FluidSynthLibrary& fluid, std::string* sink, bool verbose)
    : fluid_(fluid), verbose_(verbose), saved_sink_(capturedErrors) {
  if (verbose_) return;
  capturedErrors = sink;
  for (int level : kLevels) saved_[level] = fluid_.fluid_set_log_function(level, KeepMessage, nullptr);
  if (SetDefaultHandler set = GLibSetDefaultHandler()) saved_glib_ = reinterpret_cast<void*>(set(DropGLibMessage, nullptr));
}

SynthLogCapture::~SynthLogCapture() {
  if (verbose_) return;
  // The handlers go back before the sink does, so a message that arrives in between still finds
  // this capture's string, which the caller must keep alive until here.
  for (int level : kLevels) fluid_.fluid_set_log_function(level, saved_[level], nullptr);
  if (SetDefaultHandler set = GLibSetDefaultHandler()) set(reinterpret_cast<GLogHandler>(saved_glib_), nullptr);
  capturedErrors = saved_sink_;
}

bool IsSoundFontFile(const std::string& path, std::string* why) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *why = "cannot read it";
    return false;
  }
  char header[12] = {};
  const size_t got = std::fread(header, 1, sizeof header, file);
  std::fclose(file);
  // A RIFF file has its tag in bytes 0 to 3, a size in 4 to 7 and its form type in 8 to 11. The
  // size is not examined, and a file shorter than 12 bytes is refused. The space in "DLS " belongs
  // to the four-character code.
  if (got == sizeof header && std::memcmp(header, "RIFF", 4) == 0 &&
      (std::memcmp(header + 8, "sfbk", 4) == 0 || std::memcmp(header + 8, "DLS ", 4) == 0)) {
    return true;
  }
  *why = "it is not a SoundFont (an SF2, SF3 or DLS file)";
  return false;
}

bool SynthCreate(const FluidSynthLibrary& fluid, const SynthSetup& setup, SynthParts* parts, std::string* error,
                 const SynthSettingsHook& configure) {
  *parts = SynthParts{};
  // Can be called at any stage, because SynthDelete skips the parts that are still null. On
  // failure *parts is therefore empty and the caller has nothing to delete.
  auto fail = [&](std::string why) {
    *error = std::move(why);
    SynthDelete(fluid, parts);
    return false;
  };
  std::string reason;
  if (!IsSoundFontFile(setup.soundFont, &reason)) return fail("cannot load the SoundFont " + setup.soundFont + ": " + reason);
  std::string errors;
  // Declared after errors so that it is destroyed first; otherwise the handler could write into a
  // string that is gone.
  SynthLogCapture capture(fluid, &errors);
  auto withErrors = [&errors](std::string text) { return errors.empty() ? text : text + ": " + errors; };
  parts->settings = fluid.new_fluid_settings();
  if (parts->settings == nullptr) return fail("cannot create the synthesizer's settings");
  // Without the thread-safe API FluidSynth does no locking of its own, so the caller must then
  // keep calls to the synthesizer from overlapping.
  if (!setup.threadsafe) fluid.fluid_settings_setint(parts->settings, "synth.threadsafe-api", 0);
  // A rate of 0 leaves FluidSynth's default in place.
  if (setup.sampleRate != 0 &&
      fluid.fluid_settings_setnum(parts->settings, "synth.sample-rate", setup.sampleRate) == FLUID_FAILED) {
    return fail("the synthesizer does not take a sample rate of " + std::to_string(setup.sampleRate) + " Hz");
  }
  // A negative gain means the default; 0 is a real value and is passed on.
  if (setup.gain >= 0 && fluid.fluid_settings_setnum(parts->settings, "synth.gain", setup.gain) == FLUID_FAILED) {
    return fail("the synthesizer does not take a gain of " + std::to_string(setup.gain));
  }
  // The hook runs after the settings above, so it can override them, and before the synthesizer is
  // created from them. When it refuses, the reason it wrote becomes the whole error.
  if (configure && !configure(parts->settings, &reason)) return fail(reason);
  parts->synth = fluid.new_fluid_synth(parts->settings);
  if (parts->synth == nullptr) return fail(withErrors("cannot create the synthesizer"));
  // The last argument has the channels' presets assigned anew, so that they take their sounds from
  // this SoundFont.
  if (fluid.fluid_synth_sfload(parts->synth, setup.soundFont.c_str(), 1) == FLUID_FAILED) {
    return fail(withErrors("cannot load the SoundFont " + setup.soundFont));
  }
  return true;
}

void SynthDelete(const FluidSynthLibrary& fluid, SynthParts* parts) {
  // The synthesizer goes first because it uses the settings until it is deleted. Clearing *parts
  // afterwards makes a second call harmless.
  if (parts->synth != nullptr) fluid.delete_fluid_synth(parts->synth);
  if (parts->settings != nullptr) fluid.delete_fluid_settings(parts->settings);
  *parts = SynthParts{};
}

// The status byte is the lowest: 0x00643C90 is a note-on on channel 0 with key 60 and velocity
// 100. The release velocity of a note-off is dropped, as fluid_synth_noteoff takes none.
void SynthShortMsg(const FluidSynthLibrary& fluid, fluid_synth_t* synth, uint32_t message) {
  const ShortMessage m = ShortMessage::Unpack(message);
  const int channel = m.Channel();
  switch (m.Kind()) {
    case 0x80: fluid.fluid_synth_noteoff(synth, channel, m.data1); break;
    case 0x90: fluid.fluid_synth_noteon(synth, channel, m.data1, m.data2); break;  // velocity 0 is a note-off
    case 0xA0: fluid.fluid_synth_key_pressure(synth, channel, m.data1, m.data2); break;
    case 0xB0: fluid.fluid_synth_cc(synth, channel, m.data1, m.data2); break;
    case 0xC0: fluid.fluid_synth_program_change(synth, channel, m.data1); break;
    case 0xD0: fluid.fluid_synth_channel_pressure(synth, channel, m.data1); break;
    case 0xE0: fluid.fluid_synth_pitch_bend(synth, channel, m.Bend()); break;
    default: break;  // system messages play nothing
  }
}

void SynthReset(const FluidSynthLibrary& fluid, fluid_synth_t* synth) {
  // The sustain pedal is lifted first, since notes it holds would sound on after their note-off.
  // Channel -1 below then stands for all channels, and the notes fade with their normal release.
  for (int channel = 0; channel < 16; ++channel) fluid.fluid_synth_cc(synth, channel, kSustainController, 0);
  fluid.fluid_synth_all_notes_off(synth, -1);
}

}  // namespace wqmd::platform::posix
