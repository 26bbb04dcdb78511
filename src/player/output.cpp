// The player's MIDI output and its periodic timer.  Playback always goes to
// the MIDI mapper; the device chosen at start-up only serves the volume.

#include "player/output.h"

#include <atomic>
#include <cstring>
#include <new>

#include "frame/memory.h"
#include "player/player.h"
#include "player/ring.h"
#include "wqmd.h"

namespace wqmd {

namespace {

bool Ready(const PlayerOutput* output) { return output != nullptr && output->ready != 0; }

uint32_t OpenMapper(PlayerOutput* output) {
  platform::MidiOutHandle handle = 0;
  if (platform::midiOutOpen(&handle, platform::kMidiMapper) != platform::kMmSysErrNoError) return WQMD_ERR_OPEN_FAILED;
  output->handle = handle;
  return WQMD_OK;
}

// Only while no timer runs: the timer thread reads every field cleared here.
void ResetRing(PlayerOutput* output) {
  output->endOfData = 0;
  RingRestart(output->ring, platform::timeGetTime());
  output->prerollWait = 1;
  // A break left half written by the last play must not carry its note-offs or its pause into the
  // first buffer of the next one.
  std::memset(&output->breakRest, 0, sizeof output->breakRest);
  output->queuedNotes.Clear();
}

}  // namespace

uint32_t SelectOutputDevice(Player* player) {
  void* memory = SystemAlloc(sizeof(PlayerOutput));
  if (memory == nullptr) return WQMD_ERR_NO_MEMORY;
  auto* output = new (memory) PlayerOutput{};
  // The ring points into the record itself, so the record must stay at this address for as long as
  // it is used.
  output->ring.buffers = output->buffers;
  output->ring.size = kRingBuffers;
  for (EventBuffer& buffer : output->buffers) buffer.capacity = kBufferEvents;
  // Attached before the volume device is chosen: if that choice fails, the record stays with ready
  // at 0, the calls that test Ready refuse it, and TerminateOutput can still free it.
  player->output = output;

  if (!SelectVolumeDevice(&output->volume)) return WQMD_ERR_NO_DEVICE;
  output->ready = 1;
  return WQMD_OK;
}

uint32_t StartTimer(Player* player) {
  PlayerOutput* output = player->output;
  // A timer left from a stop that could not kill it would play along with
  // the new one.
  if (output->timer.id.load(std::memory_order_relaxed) != 0 && StopTimer(player) != WQMD_OK) return WQMD_ERR_MM_FAILED;
  return TickTimerStart(output->timer, kMinimumTimerPeriod, 0, &TimerTick, reinterpret_cast<uintptr_t>(player),
                        platform::kTimePeriodic);
}

uint32_t StopTimer(Player* player) { return TickTimerStop(player->output->timer) ? WQMD_OK : WQMD_ERR_MM_FAILED; }

uint32_t AllocateEventBuffers(PlayerOutput* output) {
  for (EventBuffer& buffer : output->buffers) {
    // Buffers kept from an earlier call are reused. After a failure the ones already made stay in
    // place, 24000 bytes apiece, for a later call to complete or for FreeEventBuffers to release.
    if (buffer.events != nullptr) continue;
    buffer.events = static_cast<MidiEvent*>(SystemAlloc(kBufferBytes));
    if (buffer.events == nullptr) return WQMD_ERR_NO_MEMORY;
  }
  return WQMD_OK;
}

void FreeEventBuffers(PlayerOutput* output) {
  for (EventBuffer& buffer : output->buffers) {
    if (buffer.events == nullptr) continue;
    SystemFree(buffer.events);
    buffer.events = nullptr;
  }
}

// With no holder the mapper is opened afresh, and closed again if the timer does not start. With a
// holder the handle from OpenHeldOutput is kept, and just the ring and the timer start over.
uint32_t StartOutput(Player* player) {
  PlayerOutput* output = player->output;
  if (!Ready(output)) return WQMD_ERR_NOT_STARTED;

  if (output->open != 0) {
    // Both branches stop the timer, which ResetRing below depends on. A failed close has already
    // set open to 0, so the next StartOutput skips this step; a failed reset leaves it at 1 and is
    // tried again.
    const uint32_t status = player->deviceHolder == 0 ? CloseOutput(player) : ResetOutput(player);
    if (status != WQMD_OK) return status;
  }
  if (AllocateEventBuffers(output) != WQMD_OK) return WQMD_ERR_NO_MEMORY;

  ResetRing(output);

  const bool openedHere = player->deviceHolder == 0;
  if (openedHere && OpenMapper(output) != WQMD_OK) {
    FreeEventBuffers(output);
    return WQMD_ERR_OPEN_FAILED;
  }

  const uint32_t timerStatus = StartTimer(player);
  if (timerStatus != WQMD_OK) {
    // What the holder opened is not this call's to close: its handle and buffers outlast a timer
    // that did not start.
    if (openedHere) {
      platform::midiOutClose(output->handle);
      output->handle = 0;
      FreeEventBuffers(output);
    }
    return timerStatus;
  }
  output->open = 1;
  return WQMD_OK;
}

uint32_t CloseOutput(Player* player) {
  PlayerOutput* output = player->output;
  if (!Ready(output)) return WQMD_ERR_NOT_STARTED;
  if (output->open == 0) return WQMD_OK;

  // The timer goes first, since a tick sends through the handle and reads the buffers that are
  // given up below. The later steps run even when an earlier one failed, and any failure comes
  // back as the same code.
  const uint32_t timerStatus = StopTimer(player);
  const uint32_t resetStatus = platform::midiOutReset(output->handle);
  const uint32_t closeStatus = platform::midiOutClose(output->handle);
  const bool failed = timerStatus != WQMD_OK || resetStatus != 0 || closeStatus != 0;
  const uint32_t result = failed ? WQMD_ERR_RESET_FAILED : WQMD_OK;
  // Whatever the device said, the output counts as closed from here on.
  output->open = 0;
  FreeEventBuffers(output);
  output->handle = 0;
  return result;
}

uint32_t ResetOutput(Player* player) {
  PlayerOutput* output = player->output;
  if (!Ready(output)) return WQMD_ERR_NOT_STARTED;
  if (output->open == 0) return WQMD_OK;

  const uint32_t timerStatus = StopTimer(player);
  // The device reset is evaluated first, so it runs even when the timer could not be stopped.
  // Handle, buffers and open stay as they are for the next play.
  if (platform::midiOutReset(output->handle) != 0 || timerStatus != WQMD_OK) return WQMD_ERR_RESET_FAILED;
  return WQMD_OK;
}

uint32_t OpenHeldOutput(Player* player, uint32_t streamId) {
  PlayerOutput* output = player->output;
  if (!Ready(output)) return WQMD_ERR_NOT_STARTED;
  if (AllocateEventBuffers(output) != WQMD_OK) return WQMD_ERR_NO_MEMORY;
  if (OpenMapper(output) != WQMD_OK) {
    FreeEventBuffers(output);
    return WQMD_ERR_OPEN_FAILED;
  }
  output->open = 1;
  // The timer and the ring are left to StartOutput, which then finds open at 1 and a holder, and
  // so resets the device instead of opening it.
  player->deviceHolder = streamId;
  return WQMD_OK;
}

uint32_t ReleaseHeldOutput(Player* player, uint32_t streamId) {
  PlayerOutput* output = player->output;
  if (!Ready(output)) return WQMD_ERR_NOT_STARTED;
  // The test for 0 matters when streamId is 0 as well: without it, an output that nobody holds
  // would count as held by that stream.
  if (player->deviceHolder == 0 || player->deviceHolder != streamId) return WQMD_ERR_DEVICE_OWNER;
  CloseOutput(player);
  player->deviceHolder = 0;
  return WQMD_OK;
}

uint32_t TerminateOutput(Player* player) {
  PlayerOutput* output = player->output;
  if (output == nullptr) return WQMD_OK;
  if (output->ready != 0 && output->open != 0) CloseOutput(player);
  FreeEventBuffers(output);
  // A timer that still cannot be killed reaches the record (and the engine
  // record through its user value): both stay for good, its ticks halted.
  if (output->timer.id.load(std::memory_order_relaxed) != 0 && StopTimer(player) != WQMD_OK) return WQMD_OK;
  SystemFree(output);
  player->output = nullptr;
  return WQMD_OK;
}

uint32_t GetOutputPosition(Player* player, uint32_t* openOut, uint32_t* playedOut) {
  // Cleared before the checks, so that the early returns also leave defined values; either pointer
  // may be null.
  if (openOut != nullptr) *openOut = 0;
  if (playedOut != nullptr) *playedOut = 0;
  PlayerOutput* output = player->output;
  if (!Ready(output)) return WQMD_ERR_NOT_STARTED;
  if (output->open == 0) return WQMD_OK;
  if (openOut != nullptr) *openOut = 1;
  if (playedOut != nullptr) *playedOut = output->ring.playedTime.load(std::memory_order_relaxed);
  return WQMD_OK;
}

uint32_t GetOutputVolume(Player* player, VolumeLevels* levels) {
  PlayerOutput* output = player->output;
  if (!Ready(output)) {
    levels->left = kUnusedVolume;
    levels->right = kUnusedVolume;
    return WQMD_ERR_NOT_STARTED;
  }
  return GetDeviceVolume(output->volume, levels);
}

uint32_t SetOutputVolume(Player* player, const VolumeLevels* levels) {
  PlayerOutput* output = player->output;
  if (!Ready(output)) return WQMD_ERR_NOT_STARTED;
  return SetDeviceVolume(output->volume, levels);
}

}  // namespace wqmd
