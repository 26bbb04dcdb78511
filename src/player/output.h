// The player's MIDI output: the PlayerOutput record, the volume device
// chosen at engine start, opening/resetting/closing the MIDI mapper, the four
// event buffers and the periodic timer that drives TimerTick.
#pragma once

#include <cstdint>

#include "frame/event_ring.h"
#include "frame/midi_event.h"
#include "frame/tick_timer.h"
#include "frame/volume_device.h"
#include "platform/platform.h"
#include "player/ring.h"

namespace wqmd {

struct Player;

inline constexpr uint32_t kRingBuffers = 4;
inline constexpr uint32_t kBufferEvents = 2000;
inline constexpr uint32_t kBufferBytes = kBufferEvents * sizeof(MidiEvent);  // 24000
inline constexpr uint32_t kMinimumTimerPeriod = 5;

// kBufferEvents events each (see frame/event_ring.h for the hand-over).
using EventBuffer = RingBuffer;

// The part of a break's notes-off list (and its pause) that did not fit into
// the buffer it began in; the next buffer starts with it before anything else.
struct BreakRest {
  NoteMap notes;          // the note-offs still to write
  uint32_t pausePending;  // 1 while the break's pause is still to write
  uint32_t pauseDelay;    // 125 or 500
};

// Constructed (value-initialised) where it is allocated: the ring and the
// timer hold atomics.
struct PlayerOutput {
  uint32_t ready;
  uint32_t open;
  VolumeDevice volume;
  EventBuffer buffers[kRingBuffers];
  EventRing ring;  // over `buffers`
  platform::MidiOutHandle handle;
  TickTimer timer;  // periodic; its id stays set while a timer that could not be killed may still fire
  uint32_t endOfData;
  uint32_t prerollWait;
  BreakRest breakRest;  // feeder side only
  // Feeder side only: the notes that sound once every buffer handed to the
  // timer has played.  A break silences these as well as the ones the timer
  // reports sounding now, so that notes queued but not yet sent are not
  // left sounding through the pause.
  NoteMap queuedNotes;
};

uint32_t SelectOutputDevice(Player* player);
uint32_t StartOutput(Player* player);
uint32_t CloseOutput(Player* player);
uint32_t ResetOutput(Player* player);
// The output held open for a stream between its plays.
uint32_t OpenHeldOutput(Player* player, uint32_t streamId);
// WQMD_ERR_DEVICE_OWNER unless the stream is the one that holds it.
uint32_t ReleaseHeldOutput(Player* player, uint32_t streamId);
uint32_t TerminateOutput(Player* player);
uint32_t GetOutputPosition(Player* player, uint32_t* openOut, uint32_t* playedOut);
uint32_t GetOutputVolume(Player* player, VolumeLevels* levels);
uint32_t SetOutputVolume(Player* player, const VolumeLevels* levels);
uint32_t StartTimer(Player* player);
// WQMD_ERR_MM_FAILED when the timer could not be killed: it is halted, its
// ticks touch nothing but the handshake, and timerId keeps it for another try.
uint32_t StopTimer(Player* player);
uint32_t AllocateEventBuffers(PlayerOutput* output);
void FreeEventBuffers(PlayerOutput* output);

}  // namespace wqmd
