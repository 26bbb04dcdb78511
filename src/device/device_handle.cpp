/*
 * Opens and closes a directly driven MIDI output and answers its caps and volume. DeviceOpen
 * allocates the record and its ring, picks the volume device, then has DeviceStartOutput open the
 * output and start the timer last, so that no tick meets a half-built handle. DeviceClose begins
 * with the timer instead. A failed open ends in DeviceFree, which has to cope with a partly filled
 * ring.
 */
#include "device/device_handle.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "device/device_queue.h"
#include "frame/memory.h"

namespace wqmd {

namespace {

using namespace platform;

uint32_t AllocateBuffers(DeviceHandle* handle, uint32_t buffersBytes, uint32_t eventsBytes) {
  void* array = SystemAlloc(buffersBytes);
  if (array == nullptr) return WQMD_ERR_NO_MEMORY;
  EventRing& ring = handle->ring;
  ring.buffers = static_cast<DeviceBuffer*>(array);
  // Every record is initialised before the first event array is allocated: when an allocation
  // below fails, DeviceFree still walks all ring.size records and must not read raw memory as
  // pointers.
  for (uint32_t i = 0; i < ring.size; ++i) new (&ring.buffers[i]) DeviceBuffer{};
  for (uint32_t i = 0; i < ring.size; ++i) {
    void* events = SystemAlloc(eventsBytes);
    if (events == nullptr) return WQMD_ERR_NO_MEMORY;
    ring.buffers[i].events = static_cast<MidiEvent*>(events);
    ring.buffers[i].capacity = handle->eventsPerBuffer;
  }
  return WQMD_OK;
}

}  // namespace

bool DeviceArraySizes(uint32_t bufferCount, uint32_t eventsPerBuffer, uint32_t* buffersBytes, uint32_t* eventsBytes) {
  // Formed in 64 bits because 32 would wrap: 0x80000000 buffers times an even record size would
  // come out as 0 and pass the check.
  const uint64_t buffers = uint64_t{bufferCount} * sizeof(DeviceBuffer);
  const uint64_t events = uint64_t{eventsPerBuffer} * sizeof(MidiEvent);
  if (buffers > UINT32_MAX || events > UINT32_MAX) return false;
  *buffersBytes = static_cast<uint32_t>(buffers);
  *eventsBytes = static_cast<uint32_t>(events);
  return true;
}

uint32_t DeviceGetCaps(DeviceCaps* caps) {
  // Taken before the memset, which clears the size field too. The host must own that many bytes,
  // as all of them are zeroed, even those beyond the record known here.
  const uint32_t size = caps->size;
  std::memset(caps, 0, size);
  DeviceCaps record{sizeof(DeviceCaps), 0, 0, 0};
  MidiOutCaps mapper{};
  if (midiOutGetNumDevs() != 0 && midiOutGetDevCapsA(kMidiMapper, &mapper) == kMmSysErrNoError) {
    // An output without volume bits still counts as one channel: 0 bits gives channels 1 and
    // volume 0, 2 bits give 2 and 1.
    const uint32_t bits = VolumeBits(mapper.support);
    record.present = 1;
    record.channels = std::max(bits, 1u);
    record.volume = bits != 0 ? 1 : 0;
  }
  // Never more than the host said its record holds, not even the size field.
  std::memcpy(caps, &record, std::min<uint32_t>(size, sizeof record));
  return WQMD_OK;
}

uint32_t DeviceOpen(DeviceHandle** handleOut, const DeviceConfig* config) {
  *handleOut = nullptr;

  uint32_t fields[3] = {0, 0, 0};
  // Only the bytes the config claims are read; the rest stay 0 and take defaults. A size of 8
  // brings the buffer count but no event count, which becomes 2000.
  if (config != nullptr) std::memcpy(fields, config, std::min<uint32_t>(config->size, sizeof fields));
  const uint32_t bufferCount = fields[1] != 0 ? fields[1] : kDeviceDefaultBuffers;
  const uint32_t eventsPerBuffer = fields[2] != 0 ? fields[2] : kDeviceDefaultEvents;
  uint32_t buffersBytes = 0;
  uint32_t eventsBytes = 0;
  if (!DeviceArraySizes(bufferCount, eventsPerBuffer, &buffersBytes, &eventsBytes)) return WQMD_ERR_NO_MEMORY;

  void* memory = SystemAlloc(sizeof(DeviceHandle));
  if (memory == nullptr) return WQMD_ERR_NO_MEMORY;
  DeviceHandle* handle = new (memory) DeviceHandle{};
  handle->configSize = fields[0];
  handle->bufferCount = bufferCount;
  handle->eventsPerBuffer = eventsPerBuffer;
  handle->ring.size = bufferCount;

  uint32_t status = AllocateBuffers(handle, buffersBytes, eventsBytes);
  if (status == WQMD_OK && !SelectVolumeDevice(&handle->volume)) status = WQMD_ERR_NO_DEVICE;
  if (status == WQMD_OK) status = DeviceStartOutput(handle);
  if (status != WQMD_OK) {
    DeviceFree(handle);
    return status;
  }
  *handleOut = handle;
  return WQMD_OK;
}

uint32_t DeviceStartOutput(DeviceHandle* handle) {
  RingRestart(handle->ring, 0);
  handle->underrun.store(0, std::memory_order_relaxed);
  handle->underrunTime.store(0, std::memory_order_relaxed);
  if (midiOutOpen(&handle->midiOut, kMidiMapper) != kMmSysErrNoError) {
    handle->midiOut = 0;
    return WQMD_ERR_OPEN_FAILED;
  }
  // A failed timer start has to close the output here, since DeviceFree releases memory only.
  const uint32_t status = DeviceStartTimer(handle);
  if (status != WQMD_OK) {
    midiOutClose(handle->midiOut);
    handle->midiOut = 0;
  }
  return status;
}

uint32_t DeviceStartTimer(DeviceHandle* handle) {
  return TickTimerStart(handle->timer, 1, kDeviceFirstTickMs, DeviceTimerTick, reinterpret_cast<uintptr_t>(handle),
                        kTimeOneShot);
}

uint32_t DeviceClose(DeviceHandle* handle) {
  // Stopped before the output is closed, since a tick may still be sending through midiOut. The
  // result also decides how much memory can go.
  const bool timerGone = TickTimerStop(handle->timer);
  const uint32_t reset = midiOutReset(handle->midiOut);
  const uint32_t close = midiOutClose(handle->midiOut);
  handle->midiOut = 0;
  if (timerGone) {
    DeviceFree(handle);
  } else {
    // The event that could not be killed still fires once; its tick reads
    // the timer's hand-over, so the record itself stays for good.
    DeviceFreeQueue(handle);
  }
  const bool failed = !timerGone || reset != kMmSysErrNoError || close != kMmSysErrNoError;
  return failed ? WQMD_ERR_RESET_FAILED : WQMD_OK;
}

uint32_t DeviceGetVolume(DeviceHandle* handle, VolumeLevels* levels) { return GetDeviceVolume(handle->volume, levels); }

uint32_t DeviceSetVolume(DeviceHandle* handle, const VolumeLevels* levels) {
  return SetDeviceVolume(handle->volume, levels);
}

void DeviceFreeQueue(DeviceHandle* handle) {
  EventRing& ring = handle->ring;
  if (ring.buffers == nullptr) return;
  for (uint32_t i = 0; i < ring.size; ++i) SystemFree(ring.buffers[i].events);
  SystemFree(ring.buffers);
  ring.buffers = nullptr;
}

void DeviceFree(DeviceHandle* handle) {
  if (handle == nullptr) return;
  DeviceFreeQueue(handle);
  SystemFree(handle);
}

}  // namespace wqmd
