// A system back end whose MIDI output services are those of an OutputSet:
// each service goes to the set the back end holds.
#pragma once

#include <cstdint>

#include "platform/backend.h"
#include "platform/core/output_set.h"

namespace wqmd::platform::core {

class OutputBackend : public Backend {
 public:
  uint32_t MidiOutGetNumDevs() override { return Outputs().NumDevs(); }
  uint32_t MidiOutGetDevCaps(uint32_t deviceId, MidiOutCaps* caps) override {
    return Outputs().DevCaps(deviceId, caps);
  }
  uint32_t MidiOutOpen(MidiOutHandle* handle, uint32_t deviceId) override { return Outputs().Open(handle, deviceId); }
  uint32_t MidiOutShortMsg(MidiOutHandle handle, uint32_t message) override {
    return Outputs().ShortMsg(handle, message);
  }
  uint32_t MidiOutReset(MidiOutHandle handle) override { return Outputs().Reset(handle); }
  uint32_t MidiOutClose(MidiOutHandle handle) override { return Outputs().Close(handle); }
  uint32_t MidiOutGetVolume(uint32_t deviceOrHandle, uint32_t* value) override {
    return Outputs().GetVolume(deviceOrHandle, value);
  }
  uint32_t MidiOutSetVolume(uint32_t deviceOrHandle, uint32_t value) override {
    return Outputs().SetVolume(deviceOrHandle, value);
  }

 protected:
  ~OutputBackend() = default;

  // The back end's outputs, which live as long as it does.
  virtual OutputSet& Outputs() = 0;
};

}  // namespace wqmd::platform::core
