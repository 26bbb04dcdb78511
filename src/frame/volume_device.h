// The volume device.  Playback always goes to the MIDI mapper, but the volume
// is read and set on the mapper only when it has volume control of its own;
// otherwise the first device with more volume bits than the mapper serves
// it.  The player and the direct device interface choose it the same way.
#pragma once

#include <cstdint>

#include "frame/midi_event.h"

namespace wqmd {

inline constexpr uint32_t kUnusedVolume = 32768;

struct VolumeDevice {
  uint32_t device;     // the mapper (0xFFFFFFFF) or a device index
  uint32_t supported;  // 1 when a device with volume control was found
  uint32_t level;      // 0, 1 or 2 volume bits of that device
};

// Number of the two volume capability bits a device reports: 0, 1 or 2.
uint32_t VolumeBits(uint32_t support);
// False when there is no output or the mapper's capabilities cannot be read.
bool SelectVolumeDevice(VolumeDevice* volume);
// Both levels are kUnusedVolume when the volume cannot be read.
uint32_t GetDeviceVolume(const VolumeDevice& volume, VolumeLevels* levels);
uint32_t SetDeviceVolume(const VolumeDevice& volume, const VolumeLevels* levels);

}  // namespace wqmd
