// The device queue: packing the host's events into the ring, starting and
// stopping playback, the report, the underrun rule and the self-rescheduling
// one-shot timer callback that sends the events when they are due.
#pragma once

#include <cstdint>

#include "device/device_handle.h"

namespace wqmd {

inline constexpr uint32_t kDeviceEarlyMs = 2;          // events go out up to 2 ms early
inline constexpr uint32_t kDeviceMaxDelayMs = 100;     // the timer fires at least this often
inline constexpr uint32_t kDeviceIdleDelayMs = 100;    // while not playing
inline constexpr uint32_t kDeviceEmptyDelayMs = 20;    // while playing with the current buffer empty
inline constexpr uint32_t kDeviceUnderrunResetMs = 200;

// events may be null only when count is 0.
uint32_t DeviceInput(DeviceHandle* handle, const MidiEvent* events, uint32_t count, uint32_t limitMs, uint32_t* takenOut);
uint32_t DeviceStartPlay(DeviceHandle* handle);
// playedOut may be null.
uint32_t DeviceStopPlay(DeviceHandle* handle, uint32_t* playedOut);
uint32_t DeviceGetReport(DeviceHandle* handle, DeviceReport* report);
void DeviceCheckUnderrun(DeviceHandle* handle);

void DeviceTimerTick(uint32_t timerId, uint32_t message, uintptr_t user, uintptr_t dw1, uintptr_t dw2);

}  // namespace wqmd
