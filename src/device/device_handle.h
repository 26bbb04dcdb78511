// The direct device interface: a DeviceHandle owns an opened MIDI output, a
// ring of event buffers that the host fills and a one-shot timer that keeps
// rescheduling itself from open to close.  Handles need no engine; their
// memory comes straight from SystemAlloc.
//
// Sharing between the host's thread and the timer thread:
//  - `full` of each buffer is the hand-over: the host writes events and
//    `count` before a release store of 1, the timer stores 0 (release) only
//    after its last read of the buffer.
//  - `playIndex`, `eventIndex` and `dueTime` belong to the timer while
//    `playing` is 1 and to the host while it is 0; the host changes them only
//    after it has cleared `playing` and waited for a running tick to leave
//    (DeviceWaitForTick), and publishes them with the store that sets
//    `playing` again.
//  - `closing` and `tickBusy` form a two-flag handshake: a tick sets
//    `tickBusy` and then reads `closing`/`playing`; the host sets `closing`
//    (or clears `playing`) and then waits while `tickBusy` is set.  Either the
//    tick sees the host's flag, or the host sees the tick and waits the few
//    microseconds until it is done.  The tick itself never waits.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/midi_event.h"
#include "frame/volume_device.h"
#include "platform/platform.h"

namespace wqmd {

using DeviceConfig = WqMDDeviceConfig;
using DeviceCaps = WqMDDeviceCaps;
using DeviceReport = WqMDDeviceReport;

inline constexpr uint32_t kDeviceDefaultBuffers = 4;
inline constexpr uint32_t kDeviceDefaultEvents = 2000;
inline constexpr uint32_t kDeviceFirstTickMs = 10;

struct DeviceBuffer {
  std::atomic<uint32_t> full;  // 1: the timer side owns the buffer
  MidiEvent* events;           // eventsPerBuffer events
  uint32_t count;
  uint32_t capacity;
};

struct DeviceHandle {
  uint32_t configSize;
  uint32_t bufferCount;
  uint32_t eventsPerBuffer;
  VolumeDevice volume;
  uint32_t ringSize;
  DeviceBuffer* buffers;
  platform::MidiOutHandle midiOut;
  std::atomic<uint32_t> playing;
  uint32_t playIndex;
  uint32_t eventIndex;
  uint32_t dueTime;  // timeGetTime at which event eventIndex is due
  std::atomic<uint32_t> playedTime;
  uint32_t fillIndex;  // host side only
  std::atomic<uint32_t> underrun;
  std::atomic<uint32_t> underrunTime;
  std::atomic<uint32_t> timerId;
  uint32_t timerResolution;  // raised period in ms, 0 when none
  // Close in progress: a tick that sees it neither sends nor reschedules.
  std::atomic<uint32_t> closing;
  // 1 while a tick works on the handle.
  std::atomic<uint32_t> tickBusy;
  // Set by the tick that found `closing`: the last event of the chain has
  // fired, and no timer is left that reads the handle.
  std::atomic<uint32_t> closedTickRan;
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
// False when the pending event could not be killed: it may still fire once,
// and its tick then reads the handle's `closing` and `tickBusy`.
bool DeviceStopTimer(DeviceHandle* handle);
// Returns once no tick works on the handle; the caller has set `closing` or
// cleared `playing` before, so a tick that starts later keeps out.
void DeviceWaitForTick(DeviceHandle* handle);

}  // namespace wqmd
