#include "device/device_queue.h"

#include <algorithm>
#include <cstring>

namespace wqmd {

namespace {

using namespace platform;

uint32_t NextIndex(const DeviceHandle* handle, uint32_t index) {
  return index + 1 >= handle->ringSize ? 0 : index + 1;
}

// Sends every event that is due (or due within kDeviceEarlyMs) and answers
// the delay until the next call should come.
uint32_t DeviceSendDue(DeviceHandle* handle) {
  DeviceBuffer* buffer = &handle->buffers[handle->playIndex];
  if (buffer->full.load(std::memory_order_acquire) == 0) return kDeviceEmptyDelayMs;
  // The queue has events again: the underrun is over, and the reset that
  // DeviceCheckUnderrun keeps for a queue that stays empty must not cut the
  // notes of the music that now plays on.
  if (handle->underrun.load(std::memory_order_relaxed) != 0) handle->underrun.store(0, std::memory_order_relaxed);
  const uint32_t now = timeGetTime();
  for (;;) {
    if (static_cast<int32_t>(now - handle->dueTime) < -static_cast<int32_t>(kDeviceEarlyMs)) {
      return handle->dueTime - now;
    }
    const MidiEvent event = buffer->events[handle->eventIndex];
    midiOutShortMsg(handle->midiOut, event.message);
    if (event.counts != 0) {
      // Only the timer writes playedTime; the host reads it whole.
      handle->playedTime.store(handle->playedTime.load(std::memory_order_relaxed) + event.delay,
                               std::memory_order_relaxed);
    }
    if (++handle->eventIndex >= buffer->count) {
      buffer->full.store(0, std::memory_order_release);  // the buffer is the host's again
      handle->playIndex = NextIndex(handle, handle->playIndex);
      handle->eventIndex = 0;
      buffer = &handle->buffers[handle->playIndex];
      if (buffer->full.load(std::memory_order_acquire) == 0) {
        handle->underrunTime.store(now, std::memory_order_relaxed);
        handle->underrun.store(1, std::memory_order_release);
        return kDeviceEmptyDelayMs;
      }
    }
    handle->dueTime += buffer->events[handle->eventIndex].delay;
  }
}

}  // namespace

uint32_t DeviceInput(DeviceHandle* handle, const MidiEvent* events, uint32_t count, uint32_t limitMs, uint32_t* takenOut) {
  uint32_t taken = 0;
  while (taken < count) {
    DeviceBuffer& buffer = handle->buffers[handle->fillIndex];
    if (buffer.full.load(std::memory_order_acquire) != 0) break;
    // 64 bits, so that large delays cannot wrap the sum below the limit.
    uint64_t sum = 0;
    uint32_t copied = 0;
    while (taken < count && copied < buffer.capacity) {
      buffer.events[copied++] = events[taken];
      sum += events[taken++].delay;
      if (sum > limitMs) break;
    }
    buffer.count = copied;
    buffer.full.store(1, std::memory_order_release);
    handle->fillIndex = NextIndex(handle, handle->fillIndex);
  }
  DeviceCheckUnderrun(handle);
  if (takenOut != nullptr) *takenOut = taken;
  return WQMD_OK;
}

uint32_t DeviceStartPlay(DeviceHandle* handle) {
  if (handle->playing.load(std::memory_order_relaxed) != 0) return WQMD_OK;
  handle->underrun.store(0, std::memory_order_relaxed);
  handle->dueTime = timeGetTime();
  // Publishes dueTime and the queue (emptied by a stop) to the timer.
  handle->playing.store(1, std::memory_order_seq_cst);
  return WQMD_OK;
}

uint32_t DeviceStopPlay(DeviceHandle* handle, uint32_t* playedOut) {
  if (handle->playing.load(std::memory_order_relaxed) == 0) {
    if (playedOut != nullptr) *playedOut = handle->playedTime.load(std::memory_order_relaxed);
    return WQMD_OK;
  }
  // A tick that is sending now finishes first: no event goes out after the
  // reset, and none is taken from the queue while it is emptied.
  handle->playing.store(0, std::memory_order_seq_cst);
  DeviceWaitForTick(handle);
  if (playedOut != nullptr) *playedOut = handle->playedTime.load(std::memory_order_relaxed);
  if (midiOutReset(handle->midiOut) != kMmSysErrNoError) return WQMD_ERR_RESET_FAILED;
  for (uint32_t i = 0; i < handle->ringSize; ++i) {
    handle->buffers[i].full.store(0, std::memory_order_relaxed);
    handle->buffers[i].count = 0;
  }
  handle->playIndex = 0;
  handle->eventIndex = 0;
  handle->fillIndex = 0;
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
                            handle->playedTime.load(std::memory_order_relaxed),
                            handle->underrun.load(std::memory_order_relaxed)};
  std::memcpy(report, &record, std::min<uint32_t>(report->size, sizeof record));
  return WQMD_OK;
}

void DeviceTimerTick(uint32_t /*timerId*/, uint32_t /*message*/, uintptr_t user, uintptr_t /*dw1*/, uintptr_t /*dw2*/) {
  auto* handle = reinterpret_cast<DeviceHandle*>(user);
  if (handle == nullptr) return;

  // The store of tickBusy before the loads of closing and playing pairs with
  // the host's store of those flags before its load of tickBusy.
  handle->tickBusy.store(1, std::memory_order_seq_cst);
  if (handle->closing.load(std::memory_order_seq_cst) != 0) {
    handle->closedTickRan.store(1, std::memory_order_release);
    handle->tickBusy.store(0, std::memory_order_release);
    return;
  }
  uint32_t delay = kDeviceIdleDelayMs;
  if (handle->playing.load(std::memory_order_seq_cst) != 0) delay = DeviceSendDue(handle);

  const uint32_t resolution = handle->timerResolution;
  delay = std::min(delay, kDeviceMaxDelayMs);
  if (delay <= resolution) delay = resolution + 1;
  const uint32_t next = timeSetEvent(delay, resolution, DeviceTimerTick, user, kTimeOneShot);
  handle->timerId.store(next, std::memory_order_release);
  // The last touch of the handle: from here on the host may free it.
  handle->tickBusy.store(0, std::memory_order_release);
}

}  // namespace wqmd
