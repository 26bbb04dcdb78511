/*
 * Picks the MIDI output through which volume is controlled, then reads and sets its level.
 * SelectVolumeDevice fills the VolumeDevice that the other two functions rely on, so it must run
 * before them. Both report WQMD_ERR_MM_FAILED when no volume control was found.
 */
#include "frame/volume_device.h"

#include "platform/platform.h"
#include "wqmd.h"

namespace wqmd {

using namespace platform;

// Ranks a device: 0 for no volume control, 1 for one flag, 2 for volume with separate left and
// right.
uint32_t VolumeBits(uint32_t support) {
  return ((support & kMidiCapsVolume) != 0 ? 1u : 0u) + ((support & kMidiCapsLrVolume) != 0 ? 1u : 0u);
}

bool SelectVolumeDevice(VolumeDevice* volume) {
  *volume = VolumeDevice{};
  const uint32_t devices = midiOutGetNumDevs();
  MidiOutCaps caps{};
  if (devices == 0 || midiOutGetDevCapsA(kMidiMapper, &caps) != kMmSysErrNoError) return false;
  volume->level = VolumeBits(caps.support);
  if (volume->level != 0) {
    volume->device = kMidiMapper;
    volume->supported = 1;
  }
  // The mapper may control less than some device does; the first device
  // that controls strictly more takes over the volume.
  if (volume->level < 2) {
    for (uint32_t id = 0; id < devices; ++id) {
      MidiOutCaps deviceCaps{};
      if (midiOutGetDevCapsA(id, &deviceCaps) != kMmSysErrNoError) continue;
      const uint32_t level = VolumeBits(deviceCaps.support);
      if (level > volume->level) {
        volume->level = level;
        volume->device = id;
        volume->supported = 1;
        break;
      }
    }
  }
  // True even when nothing controls volume; supported is then still 0.
  return true;
}

uint32_t GetDeviceVolume(const VolumeDevice& volume, VolumeLevels* levels) {
  levels->left = kUnusedVolume;
  levels->right = kUnusedVolume;
  uint32_t value = 0;
  if (volume.supported == 0 || midiOutGetVolume(volume.device, &value) != kMmSysErrNoError) return WQMD_ERR_MM_FAILED;
  levels->left = value & 0xFFFFu;
  // With level 2, 0x8000FFFF reads as left 0xFFFF and right 0x8000; below that the left value
  // serves both sides.
  levels->right = volume.level == 2 ? value >> 16 : levels->left;
  return WQMD_OK;
}

uint32_t SetDeviceVolume(const VolumeDevice& volume, const VolumeLevels* levels) {
  if (volume.supported == 0) return WQMD_ERR_MM_FAILED;
  // The mask keeps a left value above 0xFFFF from spilling into the right half.
  const uint32_t value = (levels->right << 16) | (levels->left & 0xFFFFu);
  return midiOutSetVolume(volume.device, value) == kMmSysErrNoError ? WQMD_OK : WQMD_ERR_MM_FAILED;
}

}  // namespace wqmd
