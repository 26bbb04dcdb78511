#include "platform/posix/synth_core.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace wqmd::platform::posix {
namespace {

constexpr int kLevels[] = {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG};

// FluidSynth's log functions are process-wide: one capture is in charge at a
// time, the innermost.
std::string* capturedErrors = nullptr;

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

void DropGLibMessage(const char*, int, const char*, void*) {}

SetDefaultHandler GLibSetDefaultHandler() {
  static const SetDefaultHandler set = [] {
    void* glib = dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    return glib == nullptr ? nullptr : reinterpret_cast<SetDefaultHandler>(dlsym(glib, "g_log_set_default_handler"));
  }();
  return set;
}

}  // namespace

SynthLogCapture::SynthLogCapture(std::string* sink, bool verbose) : verbose_(verbose), saved_sink_(capturedErrors) {
  if (verbose_) return;
  capturedErrors = sink;
  for (int level : kLevels) saved_[level] = fluid_set_log_function(level, KeepMessage, nullptr);
  if (SetDefaultHandler set = GLibSetDefaultHandler()) saved_glib_ = reinterpret_cast<void*>(set(DropGLibMessage, nullptr));
}

SynthLogCapture::~SynthLogCapture() {
  if (verbose_) return;
  for (int level : kLevels) fluid_set_log_function(level, saved_[level], nullptr);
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
  if (got == sizeof header && std::memcmp(header, "RIFF", 4) == 0 &&
      (std::memcmp(header + 8, "sfbk", 4) == 0 || std::memcmp(header + 8, "DLS ", 4) == 0)) {
    return true;
  }
  *why = "it is not a SoundFont (an SF2, SF3 or DLS file)";
  return false;
}

bool SynthCreate(const SynthSetup& setup, SynthParts* parts, std::string* error) {
  *parts = SynthParts{};
  auto fail = [&](std::string why) {
    *error = std::move(why);
    SynthDelete(parts);
    return false;
  };
  std::string reason;
  if (!IsSoundFontFile(setup.soundFont, &reason)) return fail("cannot load the SoundFont " + setup.soundFont + ": " + reason);
  std::string errors;
  SynthLogCapture capture(&errors);
  auto withErrors = [&errors](std::string text) { return errors.empty() ? text : text + ": " + errors; };
  parts->settings = new_fluid_settings();
  if (parts->settings == nullptr) return fail("cannot create the synthesizer's settings");
  if (!setup.threadsafe) fluid_settings_setint(parts->settings, "synth.threadsafe-api", 0);
  if (setup.sampleRate != 0 &&
      fluid_settings_setnum(parts->settings, "synth.sample-rate", setup.sampleRate) == FLUID_FAILED) {
    return fail("the synthesizer does not take a sample rate of " + std::to_string(setup.sampleRate) + " Hz");
  }
  if (setup.gain >= 0 && fluid_settings_setnum(parts->settings, "synth.gain", setup.gain) == FLUID_FAILED) {
    return fail("the synthesizer does not take a gain of " + std::to_string(setup.gain));
  }
  parts->synth = new_fluid_synth(parts->settings);
  if (parts->synth == nullptr) return fail(withErrors("cannot create the synthesizer"));
  if (fluid_synth_sfload(parts->synth, setup.soundFont.c_str(), 1) == FLUID_FAILED) {
    return fail(withErrors("cannot load the SoundFont " + setup.soundFont));
  }
  return true;
}

void SynthDelete(SynthParts* parts) {
  if (parts->synth != nullptr) delete_fluid_synth(parts->synth);
  if (parts->settings != nullptr) delete_fluid_settings(parts->settings);
  *parts = SynthParts{};
}

void SynthShortMsg(fluid_synth_t* synth, uint32_t message) {
  const int status = static_cast<int>(message & 0xFF);
  const int channel = status & 0x0F;
  const int d1 = static_cast<int>((message >> 8) & 0x7F);
  const int d2 = static_cast<int>((message >> 16) & 0x7F);
  switch (status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth, channel, d1); break;
    case 0x90: fluid_synth_noteon(synth, channel, d1, d2); break;  // velocity 0 is a note-off
    case 0xA0: fluid_synth_key_pressure(synth, channel, d1, d2); break;
    case 0xB0: fluid_synth_cc(synth, channel, d1, d2); break;
    case 0xC0: fluid_synth_program_change(synth, channel, d1); break;
    case 0xD0: fluid_synth_channel_pressure(synth, channel, d1); break;
    case 0xE0: fluid_synth_pitch_bend(synth, channel, d1 | (d2 << 7)); break;
    default: break;  // system messages play nothing
  }
}

void SynthReset(fluid_synth_t* synth) {
  for (int channel = 0; channel < 16; ++channel) fluid_synth_cc(synth, channel, 64, 0);
  fluid_synth_all_notes_off(synth, -1);
}

}  // namespace wqmd::platform::posix
