// The platform layer: every operating-system service the engine uses, named
// and shaped after the Windows services it was designed against, so that the
// engine reads the same on every system.  The engine includes this header
// and never a system header.
//
// Results follow the Windows conventions: 0 is success, a non-zero value is a
// system error number (2 bad device id, 6 invalid handle, 11 invalid
// parameter, 97 TIMERR_NOCANDO); timeSetEvent answers 0 on failure.
#pragma once

#include <cstdint>
#include <string>

namespace wqmd::platform {

// MIDI output -------------------------------------------------------------

using MidiOutHandle = uint32_t;           // small non-zero number while open
inline constexpr uint32_t kMidiMapper = 0xFFFFFFFFu;

inline constexpr uint32_t kMmSysErrNoError = 0;
inline constexpr uint32_t kMmSysErrBadDeviceId = 2;
inline constexpr uint32_t kMmSysErrNotEnabled = 3;
inline constexpr uint32_t kMmSysErrAllocated = 4;
inline constexpr uint32_t kMmSysErrInvalHandle = 5;
inline constexpr uint32_t kMmSysErrNoDriver = 6;
inline constexpr uint32_t kMmSysErrNoMem = 7;
inline constexpr uint32_t kMmSysErrInvalParam = 11;
inline constexpr uint32_t kTimerErrNoCanDo = 97;

// Support flags of MidiOutCaps::support.
inline constexpr uint32_t kMidiCapsVolume = 0x1;     // volume control
inline constexpr uint32_t kMidiCapsLrVolume = 0x2;   // separate left and right volume

struct MidiOutCaps {
  uint32_t support;      // kMidiCapsVolume | kMidiCapsLrVolume
  uint32_t technology;   // 1 port, 2 synthesizer, 7 software synthesizer, 5 mapper
  uint32_t voices;
  uint32_t channelMask;  // bit n set: channel n+1 is used
  char name[32];         // NUL-terminated
};

uint32_t midiOutGetNumDevs();
uint32_t midiOutGetDevCapsA(uint32_t deviceId, MidiOutCaps* caps);
uint32_t midiOutOpen(MidiOutHandle* handle, uint32_t deviceId);
uint32_t midiOutShortMsg(MidiOutHandle handle, uint32_t message);
uint32_t midiOutReset(MidiOutHandle handle);
uint32_t midiOutClose(MidiOutHandle handle);
// deviceOrHandle: a device id (0xFFFFFFFF the mapper) or an open handle.
uint32_t midiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value);
uint32_t midiOutSetVolume(uint32_t deviceOrHandle, uint32_t value);

// Multimedia timers --------------------------------------------------------

struct TimeCaps {
  uint32_t periodMin;
  uint32_t periodMax;
};

inline constexpr uint32_t kTimeOneShot = 0;
inline constexpr uint32_t kTimePeriodic = 1;

// timerId, message (0), user value, two further values (0).
using TimerCallback = void (*)(uint32_t timerId, uint32_t message, uintptr_t user, uintptr_t dw1, uintptr_t dw2);

uint32_t timeGetDevCaps(TimeCaps* caps);
uint32_t timeBeginPeriod(uint32_t period);
uint32_t timeEndPeriod(uint32_t period);
// Answers the timer id, 0 on failure.  mode is kTimeOneShot or kTimePeriodic.
uint32_t timeSetEvent(uint32_t delay, uint32_t resolution, TimerCallback callback, uintptr_t user, uint32_t mode);
// Returns only when no callback of that event runs any more, unless called
// from inside that event's own callback.
uint32_t timeKillEvent(uint32_t timerId);
uint32_t timeGetTime();  // milliseconds, wrapping at 2^32

// timeKillEvent, tried again when it fails: true once the event is known to
// be gone.  On false the event may still fire, so whatever its callback
// reaches must stay allocated.
bool KillTimerEvent(uint32_t timerId);

// Global memory ------------------------------------------------------------

// A fixed block of at least size bytes, contents undefined; null when refused.
// Blocks never move while allocated.
void* GlobalAllocFixed(uint32_t size);
void GlobalFreeFixed(void* block);

// Profile strings ---------------------------------------------------------

// Copies the value of key in section (or def when absent) into buffer,
// truncated to size - 1 characters and NUL-terminated; answers the number of
// characters copied.
uint32_t GetProfileStringA(const char* section, const char* key, const char* def, char* buffer, uint32_t size);

// Output choice ------------------------------------------------------------

// What the MIDI mapper stands for, as the host chooses it, in the words of
// WQMD_MIDI_OUT ("synth", "alsa:CLIENT:PORT", "jack", "jack:CLIENT:PORT",
// "none", "record").  Null or ""
// hands the choice back to the environment and the back end's own rule.
// Answers 0, or kMmSysErrInvalParam for words the back end does not take.
// The choice holds from the next discovery on (every midiOutGetNumDevs).
uint32_t SelectMapperOutput(const char* choice);
// An option of the outputs ("soundfont", "audio-driver"); a null or empty
// value forgets it, and the environment's default holds again.  Answers 0,
// or kMmSysErrInvalParam for a key the back end does not know.
uint32_t SetOutputOption(const char* key, const char* value);
// What an option holds now: "soundfont" (the file the synthesizer would load,
// "" for none; reason says where it came from or what was looked for),
// "audio-driver" (the one named, "" for the automatic one) and the read-only
// "open-error" (why the latest open of the mapper's output failed, "" when
// none did) and "output-error" (why an open output stopped working, its
// server gone, "" while it works).  Answers 0, or kMmSysErrInvalParam for
// another key.
uint32_t GetOutputOption(const char* key, std::string* value, std::string* reason);
// The short name of the output the mapper stands for ("" for none), and a
// sentence that says why.
void DescribeMapperOutput(std::string* name, std::string* reason);
// One line per output the back end sees, in device-id order:
// "ID<TAB>NAME<TAB>DESCRIPTION<TAB>TECHNOLOGY<TAB>SUPPORT<TAB>MAPPER\n", where
// TECHNOLOGY and SUPPORT are the numbers of MidiOutCaps and MAPPER is "*"
// for the mapper's output, "-" for the others.
std::string ListOutputs();
// Waits at most maxMs for a closed output to stop sounding (the embedded
// synthesizer's last notes and reverb); answers at once where none does.
void WaitOutputTail(uint32_t maxMs);

// Back-end selection --------------------------------------------------------

enum class BackendKind { System, Simulation };

BackendKind ActiveBackend();
void SelectBackend(BackendKind kind);  // the simulation resets itself when selected

}  // namespace wqmd::platform
