// The embedded synthesizer driver: the SoundFont and audio device found,
// the live output with its ringing-out tail, and its entry in the table.
#include "platform/posix/synth_output.h"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/immortal.h"
#include "platform/core/last_error.h"
#include "platform/posix/fluidsynth_library.h"
#include "platform/posix/output_settings.h"
#include "platform/posix/synth_core.h"

namespace wqmd::platform::posix {
namespace {

constexpr char kSoundFontDir[] = "/usr/share/sounds/sf2";
constexpr char kDefaultSoundFont[] = "/usr/share/sounds/sf2/default-GM.sf2";

LastError lastError;

bool IsReadableFile(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSocket(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string RuntimeDir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return dir != nullptr ? dir : "";
}

bool SoundServerPresent() {
  const char* server = std::getenv("PULSE_SERVER");
  if (server != nullptr && *server != '\0') return true;
  const std::string runtime = RuntimeDir();
  return !runtime.empty() && (IsSocket(runtime + "/pulse/native") || IsSocket(runtime + "/pipewire-0"));
}

bool AlsaPlaybackPresent() {
  glob_t found{};
  const bool any = glob("/dev/snd/pcmC*D*p", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

// A synthesizer with its settings and its audio output, made and deleted as
// one.
struct SynthInstance {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  fluid_audio_driver_t* audio = nullptr;
  std::string soundFont;
  std::string audioDriver;  // WQMD_AUDIO_DRIVER as it was when the output opened
};

void DeleteInstance(SynthInstance* instance) {
  // Nothing made, nothing to delete: FluidSynth need not be loaded for it.
  if (instance->settings == nullptr && instance->synth == nullptr && instance->audio == nullptr) return;
  const FluidSynthLibrary* fluid = LoadFluidSynth();
  if (fluid != nullptr) {
    if (instance->audio != nullptr) fluid->delete_fluid_audio_driver(instance->audio);
    if (instance->synth != nullptr) fluid->delete_fluid_synth(instance->synth);
    if (instance->settings != nullptr) fluid->delete_fluid_settings(instance->settings);
  }
  *instance = SynthInstance{};
}

std::string NamedAudioDriver() { return ReadOutputSetting(OutputSetting::kAudioDriver).value; }

// A closed synthesizer sounds on for a moment, so that the notes the reset
// released fade out and the reverb dies away instead of being cut off: it is
// kept here for kTailMs and deleted then, on a thread of its own, unless the
// next Open takes it up again.  Taking it up also spares loading the
// SoundFont again, and keeps an audio device that only one client may hold
// for the play that follows.  At exit whatever is kept is deleted at once.
class SynthTails {
 public:
  static constexpr auto kTailMs = std::chrono::milliseconds(2000);

  static SynthTails& Get() { return Immortal<SynthTails>(); }

  void Park(SynthInstance instance) {
    std::optional<SynthInstance> earlier;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!exiting_) {
        StartReaper();
        earlier = std::move(parked_);
        parked_ = instance;
        instance = SynthInstance{};  // the kept one owns the synthesizer now
        deadline_ = std::chrono::steady_clock::now() + kTailMs;
        wake_.notify_all();
      }
    }
    if (earlier) DeleteInstance(&*earlier);
    if (instance.synth != nullptr) DeleteInstance(&instance);  // exiting: no tail
  }

  // The kept synthesizer when it was made for this SoundFont and audio
  // driver; otherwise it is deleted, before a new one claims the device.
  std::optional<SynthInstance> Take(const std::string& soundFont, const std::string& audioDriver) {
    std::optional<SynthInstance> kept;
    {
      std::lock_guard<std::mutex> hold(lock_);
      kept = parked_;
      parked_.reset();
      wake_.notify_all();
      drained_.notify_all();
    }
    if (kept && (kept->soundFont != soundFont || kept->audioDriver != audioDriver)) {
      DeleteInstance(&*kept);
      kept.reset();
    }
    return kept;
  }

  void WaitForTails(uint32_t maxMs) {
    std::unique_lock<std::mutex> hold(lock_);
    drained_.wait_for(hold, std::chrono::milliseconds(maxMs), [this] { return !parked_.has_value(); });
  }

 private:
  void StartReaper() {
    if (started_) return;
    started_ = true;
    reaper_ = std::thread([this] { Run(); });
    std::atexit([] { Get().Finish(); });
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (parked_ && (exiting_ || std::chrono::steady_clock::now() >= deadline_)) {
        SynthInstance done = *parked_;
        parked_.reset();
        hold.unlock();
        DeleteInstance(&done);
        hold.lock();
        drained_.notify_all();
        continue;
      }
      if (exiting_) return;
      if (parked_) {
        wake_.wait_until(hold, deadline_);
      } else {
        drained_.notify_all();
        wake_.wait(hold);
      }
    }
  }

  void Finish() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      exiting_ = true;
      wake_.notify_all();
    }
    if (reaper_.joinable()) reaper_.join();
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::optional<SynthInstance> parked_;
  std::chrono::steady_clock::time_point deadline_;
  std::thread reaper_;
  bool started_ = false;
  bool exiting_ = false;
};

// The audio drivers this FluidSynth has, in its order.
std::vector<std::string> AudioDriversOf(const FluidSynthLibrary& fluid, fluid_settings_t* settings) {
  std::vector<std::string> names;
  fluid.fluid_settings_foreach_option(settings, "audio.driver", &names, [](void* data, const char*, const char* option) {
    static_cast<std::vector<std::string>*>(data)->push_back(option);
  });
  return names;
}

// Whether settings take driver as their audio driver; why says what is
// wrong with it otherwise, after label ("WQMD_AUDIO_DRIVER=nonsense ...").
bool TakeAudioDriver(const FluidSynthLibrary& fluid, fluid_settings_t* settings, const std::string& label,
                     const std::string& driver, std::string* why) {
  const std::string given = label + "=" + driver;
  if (driver == kFileAudioDriver) {
    *why = given + ": FluidSynth's file driver writes ./fluidsynth.wav over any file of that name; "
                   "wqmd render writes a tune to a sound file";
    return false;
  }
  const std::vector<std::string> known = AudioDriversOf(fluid, settings);
  if (std::find(known.begin(), known.end(), driver) == known.end() ||
      fluid.fluid_settings_setstr(settings, "audio.driver", driver.c_str()) != FLUID_OK) {
    std::string offered;
    for (const std::string& name : known) {
      if (name != kFileAudioDriver) offered += (offered.empty() ? "" : ", ") + name;
    }
    *why = given + " is not an audio driver of this FluidSynth, which has " + offered;
    return false;
  }
  return true;
}

class SynthOutput final : public MidiOutput {
 public:
  explicit SynthOutput(std::string soundFont) : soundFont_(std::move(soundFont)) {}
  ~SynthOutput() override { Close(); }

  const MidiDriverOps& Driver() const override { return kSynthDriverOps; }
  std::string Name() const override { return kSynthDriverName; }

  MidiOutCaps Caps() const override {
    MidiOutCaps caps{};
    caps.support = kMidiCapsVolume;
    caps.technology = 7;  // software synthesizer
    caps.voices = 256;
    caps.channelMask = 0xFFFF;
    std::string name = "Embedded synthesizer";
    name.copy(caps.name, std::min(name.size(), sizeof caps.name - 1));
    return caps;
  }

  uint32_t Open() override {
    if (synth_ != nullptr) return kMmSysErrNoError;
    if (soundFont_.empty()) {
      lastError.Set("no SoundFont: set WQMD_SOUNDFONT or install a General MIDI SoundFont under " +
                    std::string(kSoundFontDir));
      return kMmSysErrNoDriver;
    }
    std::string missing;
    fluid_ = LoadFluidSynth(&missing);
    if (fluid_ == nullptr) {
      lastError.Set("the embedded synthesizer needs FluidSynth: " + missing);
      return kMmSysErrNoDriver;
    }
    const FluidSynthLibrary& fluid = *fluid_;
    if (std::optional<SynthInstance> kept = SynthTails::Get().Take(soundFont_, NamedAudioDriver())) {
      // Every channel back to its power-on state, as a new synthesizer has it.
      fluid.fluid_synth_system_reset(kept->synth);
      settings_ = kept->settings;
      synth_ = kept->synth;
      audio_ = kept->audio;
      fluid.fluid_settings_getnum(settings_, "synth.gain", &baseGain_);
      ApplyGain(volume_.load(std::memory_order_relaxed));
      return kMmSysErrNoError;
    }
    // WQMD_AUDIO_DRIVER names FluidSynth's audio driver outright; otherwise
    // a sound server takes the synthesizer's sound where there is one, and
    // the ALSA device where there is not.  A driver named is checked before
    // the SoundFont loads.
    std::vector<std::string> drivers;
    const SettingValue named = ReadOutputSetting(OutputSetting::kAudioDriver);
    std::string refused;
    auto takeNamed = [&](fluid_settings_t* settings, std::string* why) {
      return named.value.empty() || TakeAudioDriver(fluid, settings, named.label, named.value, why);
    };
    if (!named.value.empty()) {
      drivers.push_back(named.value);
    } else {
      if (SoundServerPresent()) drivers.push_back("pulseaudio");
      drivers.push_back("alsa");
    }
    SynthParts parts;
    if (!SynthCreate(fluid, {soundFont_}, &parts, &refused, takeNamed)) return Fail(refused);
    settings_ = parts.settings;
    synth_ = parts.synth;
    fluid.fluid_settings_getnum(settings_, "synth.gain", &baseGain_);
    ApplyGain(volume_.load(std::memory_order_relaxed));

    std::string errors;
    SynthLogCapture capture(fluid, &errors);
    for (const std::string& driver : drivers) {
      if (!TakeAudioDriver(fluid, settings_, named.label, driver, &refused)) return Fail(refused);
      audio_ = fluid.new_fluid_audio_driver(settings_, synth_);
      if (audio_ != nullptr) return kMmSysErrNoError;
    }
    std::string what = named.label + "=" + drivers.front();
    if (named.value.empty()) AudioDevicePresent(&what);
    return Fail("the synthesizer's audio output did not start (" + what + ")" + (errors.empty() ? "" : ": " + errors));
  }

  uint32_t ShortMsg(uint32_t message) override {
    fluid_synth_t* synth = synth_;
    if (synth == nullptr) return kMmSysErrInvalHandle;
    SynthShortMsg(*fluid_, synth, message);
    return kMmSysErrNoError;
  }

  uint32_t Reset() override {
    if (synth_ == nullptr) return kMmSysErrInvalHandle;
    SynthReset(*fluid_, synth_);
    return kMmSysErrNoError;
  }

  uint32_t Close() override {
    SynthInstance instance{settings_, synth_, audio_, soundFont_, NamedAudioDriver()};
    audio_ = nullptr;
    synth_ = nullptr;
    settings_ = nullptr;
    if (instance.audio != nullptr) {
      // A synthesizer that sounds lets its last notes ring out.
      fluid_->fluid_synth_all_notes_off(instance.synth, -1);
      SynthTails::Get().Park(std::move(instance));
    } else {
      DeleteInstance(&instance);
    }
    return kMmSysErrNoError;
  }

  uint32_t GetVolume(uint32_t* value) override {
    if (value != nullptr) *value = volume_.load(std::memory_order_relaxed);
    return kMmSysErrNoError;
  }

  uint32_t SetVolume(uint32_t value) override {
    volume_.store(value, std::memory_order_relaxed);
    ApplyGain(value);
    return kMmSysErrNoError;
  }

 private:
  uint32_t Fail(std::string why) {
    lastError.Set(std::move(why));
    Close();
    return kMmSysErrNoDriver;
  }

  // Without separate left and right volume the low word is the level.
  void ApplyGain(uint32_t value) {
    if (synth_ == nullptr) return;
    const double level = static_cast<double>(value & 0xFFFF) / 65535.0;
    fluid_->fluid_synth_set_gain(synth_, static_cast<float>(baseGain_ * level));
  }

  std::string soundFont_;
  const FluidSynthLibrary* fluid_ = nullptr;  // set by the first open
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  fluid_audio_driver_t* audio_ = nullptr;
  double baseGain_ = 0.2;
  std::atomic<uint32_t> volume_{0xFFFFFFFFu};
};

void Discover(MidiOutputs* outputs, const void*) {
  std::string soundFont = FindSoundFont(nullptr);
  if (!soundFont.empty()) outputs->push_back(MakeSynthOutput(std::move(soundFont)));
}

// What was looked for, where no SoundFont was found.
std::string SoundFontSought() {
  std::string sf;
  FindSoundFont(&sf);
  return sf;
}

int Resolve(const std::string&, const MidiOutputs& outputs, std::string* why) {
  const int index = IndexOfOutput(outputs, kSynthDriverName);
  *why = index >= 0 ? "" : ", but the synthesizer has " + SoundFontSought();
  return index;
}

// The synthesizer where it has a SoundFont and something to sound through.
int Offer(const MidiOutputs& outputs, std::string* why) {
  const int index = IndexOfOutput(outputs, kSynthDriverName);
  if (index < 0) {
    *why = "the embedded synthesizer has " + SoundFontSought();
    return -1;
  }
  std::string audio;
  const bool canSound = AudioDevicePresent(&audio);
  *why = canSound ? "the embedded synthesizer, with " + audio : "the embedded synthesizer has " + audio;
  return canSound ? index : -1;
}

void GetOption(const std::string& key, std::string* value, std::string* reason) {
  if (key == "soundfont") {
    *value = FindSoundFont(reason);
    return;
  }
  const SettingValue driver = ReadOutputSetting(OutputSetting::kAudioDriver);
  *value = driver.value;
  *reason = driver.value.empty() ? "the sound server's, else ALSA's" : driver.label + " names it";
}

// The file driver is never an audio driver of a live output.  Whether
// FluidSynth has a driver of another name is learnt when the output opens,
// whose error names it.
uint32_t CheckOption(const std::string& key, const std::string& value, std::string* why) {
  if (key != "audio-driver" || value != kFileAudioDriver) return kMmSysErrNoError;
  *why = "the host's audio-driver=file: FluidSynth's file driver writes ./fluidsynth.wav over any file of that name";
  return kMmSysErrInvalParam;
}

void WaitTail(uint32_t maxMs) { SynthWaitForTails(maxMs); }

}  // namespace

std::string FindSoundFont(std::string* why) {
  auto say = [why](std::string text) {
    if (why != nullptr) *why = std::move(text);
  };
  const SettingValue chosen = ReadOutputSetting(OutputSetting::kSoundFont);
  if (!chosen.value.empty()) {
    if (IsReadableFile(chosen.value)) {
      say(chosen.label + " names " + chosen.value);
      return chosen.value;
    }
    say(chosen.label + " names " + chosen.value + ", which is not a file");
    return "";
  }
  if (IsReadableFile(kDefaultSoundFont)) {
    say(std::string("the system's General MIDI SoundFont ") + kDefaultSoundFont);
    return kDefaultSoundFont;
  }
  std::vector<std::string> found;
  if (DIR* dir = opendir(kSoundFontDir)) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sf2") == 0) {
        std::string path = std::string(kSoundFontDir) + "/" + name;
        if (IsReadableFile(path)) found.push_back(path);
      }
    }
    closedir(dir);
  }
  if (found.empty()) {
    say(std::string("no SoundFont: WQMD_SOUNDFONT is not set and ") + kSoundFontDir + " holds no .sf2 file");
    return "";
  }
  std::sort(found.begin(), found.end());
  say("the first SoundFont under " + std::string(kSoundFontDir) + ", " + found.front());
  return found.front();
}

bool AudioDevicePresent(std::string* what) {
  auto say = [what](const char* text) {
    if (what != nullptr) *what = text;
  };
  if (SoundServerPresent()) {
    say("a PipeWire or PulseAudio sound server");
    return true;
  }
  if (AlsaPlaybackPresent()) {
    say("an ALSA playback device");
    return true;
  }
  say("no sound server and no ALSA playback device");
  return false;
}

const MidiDriverOps kSynthDriverOps{Discover, Resolve, Offer, SynthOutputLastError, GetOption, CheckOption, WaitTail};

std::unique_ptr<MidiOutput> MakeSynthOutput(std::string soundFont) {
  return std::make_unique<SynthOutput>(std::move(soundFont));
}

void SynthWaitForTails(uint32_t maxMs) { SynthTails::Get().WaitForTails(maxMs); }

std::string SynthOutputLastError() { return lastError.Get(); }

}  // namespace wqmd::platform::posix
