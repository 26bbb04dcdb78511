// The device queue: the host's events into the handle's ring, playback
// started and stopped, the report and the underrun rule, and the one-shot
// tick that sends what is due on the ring and sets its own successor.
#include "device/device_queue.h"

#include <algorithm>
#include <cstring>

namespace wqmd {

namespace {

using namespace platform;

// Sends every event that is due (or due within kDeviceEarlyMs) and answers
// the delay until the next call should come.
uint32_t DeviceSendDue(DeviceHandle* handle) {
  EventRing& ring = handle->ring;
  if (!RingBufferFull(ring.buffers[ring.playIndex])) return kDeviceEmptyDelayMs;
  // The queue has events again: the underrun is over, and the reset that
  // DeviceCheckUnderrun keeps for a queue that stays empty must not cut the
  // notes of the music that now plays on.
  if (handle->underrun.load(std::memory_order_relaxed) != 0) handle->underrun.store(0, std::memory_order_relaxed);
  const uint32_t now = timeGetTime();
  const SendResult sent =
      RingSendDue(ring, now, kDeviceEarlyMs, [handle](uint32_t message) { midiOutShortMsg(handle->midiOut, message); });
  switch (sent.outcome) {
    case SendOutcome::Waiting:
      return sent.waitMs;
    case SendOutcome::RanDry:
      handle->underrunTime.store(now, std::memory_order_relaxed);
      handle->underrun.store(1, std::memory_order_release);
      return kDeviceEmptyDelayMs;
    case SendOutcome::Empty:
      break;
  }
  return kDeviceEmptyDelayMs;
}

}  // namespace

uint32_t DeviceInput(DeviceHandle* handle, const MidiEvent* events, uint32_t count, uint32_t limitMs, uint32_t* takenOut) {
  uint32_t taken = 0;
  while (taken < count) {
    DeviceBuffer* buffer = RingFreeBuffer(handle->ring);
    if (buffer == nullptr) break;
    // 64 bits, so that large delays cannot wrap the sum below the limit.
    uint64_t sum = 0;
    uint32_t copied = 0;
    while (taken < count && copied < buffer->capacity) {
      buffer->events[copied++] = events[taken];
      sum += events[taken++].delay;
      if (sum > limitMs) break;
    }
    buffer->count = copied;
    RingHandOver(handle->ring);
  }
  DeviceCheckUnderrun(handle);
  if (takenOut != nullptr) *takenOut = taken;
  return WQMD_OK;
}

uint32_t DeviceStartPlay(DeviceHandle* handle) {
  if (handle->playing.load(std::memory_order_relaxed) != 0) return WQMD_OK;
  handle->underrun.store(0, std::memory_order_relaxed);
  handle->ring.dueTime = timeGetTime();
  // Publishes dueTime and the queue (emptied by a stop) to the timer.
  handle->playing.store(1, std::memory_order_seq_cst);
  return WQMD_OK;
}

uint32_t DeviceStopPlay(DeviceHandle* handle, uint32_t* playedOut) {
  if (handle->playing.load(std::memory_order_relaxed) == 0) {
    if (playedOut != nullptr) *playedOut = handle->ring.playedTime.load(std::memory_order_relaxed);
    return WQMD_OK;
  }
  // A tick that is sending now finishes first: no event goes out after the
  // reset, and none is taken from the queue while it is emptied.
  handle->playing.store(0, std::memory_order_seq_cst);
  WaitForTick(handle->timer);
  if (playedOut != nullptr) *playedOut = handle->ring.playedTime.load(std::memory_order_relaxed);
  if (midiOutReset(handle->midiOut) != kMmSysErrNoError) return WQMD_ERR_RESET_FAILED;
  RingEmpty(handle->ring);
  return WQMD_OK;
}

void DeviceCheckUnderrun(DeviceHandle* handle) {
  if (handle->playing.load(std::memory_order_relaxed) == 0) return;
  if (handle->underrun.load(std::memory_order_acquire) == 0) return;
  const uint32_t since = timeGetTime() - handle->underrunTime.load(std::memory_order_relaxed);
  if (since <= kDeviceUnderrunResetMs) return;
  midiOutReset(handle->midiOut);
  handle->underrun.store(0, std::memory_order_relaxed);
}

uint32_t DeviceGetReport(DeviceHandle* handle, DeviceReport* report) {
  DeviceCheckUnderrun(handle);
  const DeviceReport record{sizeof(DeviceReport), handle->playing.load(std::memory_order_relaxed),
                            handle->ring.playedTime.load(std::memory_order_relaxed),
                            handle->underrun.load(std::memory_order_relaxed)};
  std::memcpy(report, &record, std::min<uint32_t>(report->size, sizeof record));
  return WQMD_OK;
}

void DeviceTimerTick(uint32_t /*timerId*/, uint32_t /*message*/, uintptr_t user, uintptr_t /*dw1*/, uintptr_t /*dw2*/) {
  auto* handle = reinterpret_cast<DeviceHandle*>(user);
  if (handle == nullptr) return;
  TickTimer& timer = handle->timer;

  // Halted by the close: neither send nor reschedule.  The hand-over's
  // store of busy also comes before the load of playing, which pairs with
  // the host's store of playing before its wait.
  if (!TickEnter(timer)) {
    TickLeave(timer);
    return;
  }
  uint32_t delay = kDeviceIdleDelayMs;
  if (handle->playing.load(std::memory_order_seq_cst) != 0) delay = DeviceSendDue(handle);

  const uint32_t resolution = timer.period;
  delay = std::min(delay, kDeviceMaxDelayMs);
  if (delay <= resolution) delay = resolution + 1;
  const uint32_t next = timeSetEvent(delay, resolution, DeviceTimerTick, user, kTimeOneShot);
  timer.id.store(next, std::memory_order_release);
  // The last touch of the handle: from here on the host may free it.
  TickLeave(timer);
}

}  // namespace wqmd
