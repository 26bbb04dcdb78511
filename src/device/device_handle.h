// The direct device interface: a DeviceHandle owns an opened MIDI output, a
// ring of event buffers that the host fills (frame/event_ring.h) and a
// one-shot timer that keeps rescheduling itself from open to close
// (frame/tick_timer.h).  Handles need no engine; their memory comes straight
// from SystemAlloc.
//
// Sharing between the host's thread and the timer thread, beyond the ring's
// own hand-over:
//  - the ring's playIndex, eventIndex and dueTime belong to the timer while
//    `playing` is 1 and to the host while it is 0; the host changes them only
//    after it has cleared `playing` and waited for a running tick to leave
//    (WaitForTick), and publishes them with the store that sets `playing`
//    again.
//  - the close halts the timer's ticks: a tick that sees the halt neither
//    sends nor reschedules.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/event_ring.h"
#include "frame/midi_event.h"
#include "frame/tick_timer.h"
#include "frame/volume_device.h"
#include "platform/platform.h"

namespace wqmd {

using DeviceConfig = WqMDDeviceConfig;
using DeviceCaps = WqMDDeviceCaps;
using DeviceReport = WqMDDeviceReport;

inline constexpr uint32_t kDeviceDefaultBuffers = 4;
inline constexpr uint32_t kDeviceDefaultEvents = 2000;
inline constexpr uint32_t kDeviceFirstTickMs = 10;

// eventsPerBuffer events each.
using DeviceBuffer = RingBuffer;

struct DeviceHandle {
  uint32_t configSize;
  uint32_t bufferCount;
  uint32_t eventsPerBuffer;
  VolumeDevice volume;
  EventRing ring;  // bufferCount buffers
  platform::MidiOutHandle midiOut;
  std::atomic<uint32_t> playing;
  std::atomic<uint32_t> underrun;
  std::atomic<uint32_t> underrunTime;
  TickTimer timer;  // its period is the timer resolution
};

// Byte sizes of the arrays a configuration asks for; false when either does
// not fit into 32 bits.
bool DeviceArraySizes(uint32_t bufferCount, uint32_t eventsPerBuffer, uint32_t* buffersBytes, uint32_t* eventsBytes);

uint32_t DeviceGetCaps(DeviceCaps* caps);
// config may be null: every field takes its default.
uint32_t DeviceOpen(DeviceHandle** handleOut, const DeviceConfig* config);
uint32_t DeviceClose(DeviceHandle* handle);
uint32_t DeviceGetVolume(DeviceHandle* handle, VolumeLevels* levels);
uint32_t DeviceSetVolume(DeviceHandle* handle, const VolumeLevels* levels);

void DeviceFree(DeviceHandle* handle);
// The buffers and their event arrays, not the record.
void DeviceFreeQueue(DeviceHandle* handle);
uint32_t DeviceStartOutput(DeviceHandle* handle);
uint32_t DeviceStartTimer(DeviceHandle* handle);

}  // namespace wqmd
