// The MIDI outputs of a system back end, from its table of drivers: the
// outputs they discover by device id, the one the MIDI mapper stands for,
// and the handles of open outputs.  One output may be opened more than once
// (the player and a device handle share the mapper): its driver opens it on
// the first open and closes it on the last close.  A table whose driver
// opens per handle (winmm's) has every handle open a device of its own
// instead, by the driver's device id, which its system checks: the set
// holds the handles, the driver answers for the devices.
//
// A back end whose outputs come and go has them discovered again at each
// count of the devices; one that is open stays alive, retired, until its
// last close.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/handle_table.h"
#include "platform/core/midi_driver.h"
#include "platform/core/midi_out_service.h"
#include "platform/platform.h"

namespace wqmd::platform::core {

class OutputSet : public MidiOutService {
 public:
  // readChoice gives the choice in effect at each discovery (null: the
  // automatic choice always); lookAgain: whether each count of the devices
  // discovers anew.
  OutputSet(MidiDriverTable drivers, MapperChoice (*readChoice)(), bool lookAgain);

  const MidiDriverTable& Drivers() const { return drivers_; }

  uint32_t NumDevs() final;
  uint32_t DevCaps(uint32_t deviceId, MidiOutCaps* caps) final;
  uint32_t Open(MidiOutHandle* handle, uint32_t deviceId) final;
  // Takes no lock.
  uint32_t ShortMsg(MidiOutHandle handle, uint32_t message) final;
  uint32_t Reset(MidiOutHandle handle) final;
  uint32_t Close(MidiOutHandle handle) final;
  uint32_t GetVolume(uint32_t deviceOrHandle, uint32_t* value) final;
  uint32_t SetVolume(uint32_t deviceOrHandle, uint32_t value) final;

  // Runs change under the lock and has the outputs discovered again at
  // their next use (the choice or an option changed).
  template <class Change>
  void Changed(Change&& change) {
    std::lock_guard<std::mutex> guard(lock_);
    change();
    discovered_ = false;
  }

  // The driver of the mapper's output, or null when there is none.
  const MidiDriverOps* MapperDriver();
  // The mapper's output by name ("" for none) and why it was chosen.
  void DescribeMapper(std::string* name, std::string* reason);
  // Why an output that is open stopped working, "" while every one works.
  std::string OpenFailure();
  // One line per output (OutputListLine).
  std::string List();

 private:
  static constexpr uint32_t kOpenSlots = 32;
  // The open outputs, by handle.  The timer thread finds them without the
  // lock (ShortMsg); open and close publish them.
  using OpenHandles = HandleTable<MidiOutput*, kOpenSlots>;

  void Discover();
  void DiscoverIfAsked();
  MidiOutput* OutputFor(uint32_t deviceId);
  // The output a volume service addresses; device receives one made for a
  // device id of the driver that opens per handle.
  MidiOutput* VolumeTarget(uint32_t deviceOrHandle, std::unique_ptr<MidiOutput>* device);
  uint32_t OpenOwnDevice(MidiOutHandle* handle, uint32_t deviceId);
  uint32_t CloseOwnDevice(MidiOutHandle handle);
  // Destroys output if only handles kept it.
  void DropHeld(MidiOutput* output);

  const MidiDriverTable drivers_;
  MapperChoice (*const readChoice_)();
  const bool lookAgain_;
  // The table's driver that opens per handle, or null.
  const MidiDriverOps* perHandle_ = nullptr;

  std::mutex lock_;
  MidiOutputs found_;
  // Outputs that only their handles keep: those found before that are open
  // still, and each handle's own device where the driver opens per handle.
  MidiOutputs held_;
  int mapper_ = -1;
  std::string mapperReason_;
  bool discovered_ = false;
  OpenHandles open_;
  std::map<MidiOutput*, uint32_t> openCounts_;  // outputs open now, by handles on them
};

}  // namespace wqmd::platform::core
