// OutputSet: the outputs a table of drivers discovers, behind the engine's
// device ids and handles.
#include "platform/core/output_set.h"

#include <algorithm>
#include <memory>

#include "platform/backend.h"

namespace wqmd::platform::core {
namespace {

// Turns device ids and handles into calls on driver outputs. Discovery fills found_, whose
// positions are the device ids, and picks the index the mapper stands for; opening publishes an
// output in open_, where messages find it by handle. Ownership sits in found_ or held_, while
// open_ and openCounts_ keep bare pointers, so an output must leave those two before it is
// destroyed. A driver that opens per handle bypasses discovery for opening, capabilities and
// volume.
inline constexpr uint32_t kTechnologyMapper = 5;

}  // namespace

OutputSet::OutputSet(MidiDriverTable drivers, MapperChoice (*readChoice)(), bool lookAgain)
    : drivers_(drivers), readChoice_(readChoice), lookAgain_(lookAgain) {
  for (const MidiDriver* driver : drivers_) {
    if (driver->Built() && driver->open == OpenMode::kPerHandle) perHandle_ = driver->ops;
  }
}

uint32_t OutputSet::NumDevs() {
  std::lock_guard<std::mutex> guard(lock_);
  DiscoverIfAsked();
  return static_cast<uint32_t>(found_.size());
}

uint32_t OutputSet::DevCaps(uint32_t deviceId, MidiOutCaps* caps) {
  std::lock_guard<std::mutex> guard(lock_);
  if (caps == nullptr) return kMmSysErrInvalParam;
  // The output made for this query lives only until the statement ends; nothing is opened or kept.
  if (perHandle_ != nullptr) return perHandle_->device(deviceId)->GetCaps(caps);
  MidiOutput* output = OutputFor(deviceId);
  if (output == nullptr) return kMmSysErrBadDeviceId;
  *caps = output->Caps();
  if (deviceId == kMidiMapper) caps->technology = kTechnologyMapper;
  return kMmSysErrNoError;
}

uint32_t OutputSet::Open(MidiOutHandle* handle, uint32_t deviceId) {
  if (handle == nullptr) return kMmSysErrInvalParam;
  *handle = 0;
  if (perHandle_ != nullptr) return OpenOwnDevice(handle, deviceId);
  std::lock_guard<std::mutex> guard(lock_);
  MidiOutput* output = OutputFor(deviceId);
  if (output == nullptr) return kMmSysErrBadDeviceId;
  // Reserving first means a full table fails before the driver opens anything, so there is nothing
  // to undo.
  const uint32_t slot = open_.Reserve();
  if (slot == OpenHandles::kNone) return kMmSysErrNoMem;
  // Only an output without handles is opened. Its count is entered after success, so a failed open
  // leaves no entry and the next one tries again.
  if (openCounts_.count(output) == 0) {
    const uint32_t status = output->Open();
    if (status != kMmSysErrNoError) {
      open_.Cancel(slot);
      return status;
    }
  }
  ++openCounts_[output];
  *handle = open_.Publish(slot, output);
  return kMmSysErrNoError;
}

uint32_t OutputSet::ShortMsg(MidiOutHandle handle, uint32_t message) {
  MidiOutput* output = open_.Find(handle);
  if (output == nullptr) return kMmSysErrInvalHandle;
  // A short message holds at most three bytes of a system exclusive
  // message: no output gets such a cut-off one.
  if (IsCutSysEx(message)) return kMmSysErrNoError;
  return output->ShortMsg(message);
}

uint32_t OutputSet::Reset(MidiOutHandle handle) {
  std::lock_guard<std::mutex> guard(lock_);
  MidiOutput* output = open_.Find(handle);
  return output != nullptr ? output->Reset() : kMmSysErrInvalHandle;
}

uint32_t OutputSet::Close(MidiOutHandle handle) {
  std::lock_guard<std::mutex> guard(lock_);
  if (perHandle_ != nullptr) return CloseOwnDevice(handle);
  MidiOutput* output = open_.Release(handle);
  if (output == nullptr) return kMmSysErrInvalHandle;
  uint32_t status = kMmSysErrNoError;
  // With two handles, the first close only lowers the count to 1; the second closes the output.
  // DropHeld comes last because it destroys an output retired by a later discovery; one still in
  // found_ stays for the next open.
  if (--openCounts_[output] == 0) {
    openCounts_.erase(output);
    status = output->Close();
    DropHeld(output);
  }
  return status;
}

uint32_t OutputSet::GetVolume(uint32_t deviceOrHandle, uint32_t* value) {
  if (value == nullptr) return kMmSysErrInvalParam;
  std::lock_guard<std::mutex> guard(lock_);
  // Keeps an output made for a bare device id alive until the call below has run; stays empty when
  // the set already owns the target.
  std::unique_ptr<MidiOutput> device;
  MidiOutput* output = VolumeTarget(deviceOrHandle, &device);
  return output != nullptr ? output->GetVolume(value) : kMmSysErrBadDeviceId;
}

uint32_t OutputSet::SetVolume(uint32_t deviceOrHandle, uint32_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  std::unique_ptr<MidiOutput> device;
  MidiOutput* output = VolumeTarget(deviceOrHandle, &device);
  return output != nullptr ? output->SetVolume(value) : kMmSysErrBadDeviceId;
}

const MidiDriverOps* OutputSet::MapperDriver() {
  std::lock_guard<std::mutex> guard(lock_);
  // Does not look again even when lookAgain_ is set, so asking for the driver leaves the device
  // ids as they are.
  if (!discovered_) Discover();
  return mapper_ >= 0 ? &found_[static_cast<size_t>(mapper_)]->Driver() : nullptr;
}

void OutputSet::DescribeMapper(std::string* name, std::string* reason) {
  std::lock_guard<std::mutex> guard(lock_);
  DiscoverIfAsked();
  *name = mapper_ >= 0 ? found_[static_cast<size_t>(mapper_)]->Name() : "";
  *reason = mapperReason_;
}

std::string OutputSet::OpenFailure() {
  std::lock_guard<std::mutex> guard(lock_);
  // Walks the open outputs rather than found_, so that retired ones are asked too.
  for (const auto& [output, count] : openCounts_) {
    if (std::string failure = output->Failure(); !failure.empty()) return failure;
  }
  return "";
}

std::string OutputSet::List() {
  std::lock_guard<std::mutex> guard(lock_);
  DiscoverIfAsked();
  std::string text;
  for (size_t i = 0; i < found_.size(); ++i) {
    text += OutputListLine(static_cast<uint32_t>(i), found_[i]->Name(), found_[i]->Caps(),
                           static_cast<int>(i) == mapper_);
  }
  return text;
}

void OutputSet::Discover() {
  // Open outputs must move to held_ before found_ is replaced, which destroys whatever is left in
  // it while open_ still points at the open ones.
  for (std::unique_ptr<MidiOutput>& output : found_) {
    if (openCounts_.count(output.get()) != 0) held_.push_back(std::move(output));
  }
  const MapperChoice choice = readChoice_ != nullptr ? readChoice_() : MapperChoice{};
  found_ = DiscoverMidiOutputs(drivers_, choice);
  // mapper_ is an index into the new found_, so the two have to change together under the lock.
  mapper_ = ChooseMapperOutput(drivers_, found_, choice, &mapperReason_);
  discovered_ = true;
}

// Counting, describing and listing may renumber the outputs. OutputFor discovers only when nothing
// valid is there, so an id keeps its meaning from a count to the open that follows, unless another
// discovery comes between.
void OutputSet::DiscoverIfAsked() {
  if (lookAgain_ || !discovered_) Discover();
}

MidiOutput* OutputSet::OutputFor(uint32_t deviceId) {
  if (!discovered_) Discover();
  if (deviceId == kMidiMapper) {
    if (mapper_ < 0 || static_cast<size_t>(mapper_) >= found_.size()) return nullptr;
    return found_[static_cast<size_t>(mapper_)].get();
  }
  return deviceId < found_.size() ? found_[deviceId].get() : nullptr;
}

// A handle of a driver that opens per handle goes before its device ids,
// every one of which its system answers for.
MidiOutput* OutputSet::VolumeTarget(uint32_t deviceOrHandle, std::unique_ptr<MidiOutput>* device) {
  if (perHandle_ != nullptr) {
    if (MidiOutput* output = open_.Find(deviceOrHandle)) return output;
    *device = perHandle_->device(deviceOrHandle);
    return device->get();
  }
  // With three outputs found, 0 to 2 are device ids and 3 is looked up as a handle; so is the
  // mapper's id while no output stands for it.
  if (MidiOutput* output = OutputFor(deviceOrHandle)) return output;
  return open_.Find(deviceOrHandle);
}

// The slot is taken before the system opens and the lock only after, so
// that opens on several threads overlap, as the system's own do.
uint32_t OutputSet::OpenOwnDevice(MidiOutHandle* handle, uint32_t deviceId) {
  const uint32_t slot = open_.Reserve();
  if (slot == OpenHandles::kNone) return kMmSysErrNoMem;
  std::unique_ptr<MidiOutput> output = perHandle_->device(deviceId);
  const uint32_t status = output->Open();
  if (status != kMmSysErrNoError) {
    open_.Cancel(slot);
    return status;
  }
  std::lock_guard<std::mutex> guard(lock_);
  openCounts_[output.get()] = 1;
  *handle = open_.Publish(slot, output.get());
  // The move comes last because the lines above still read the pointer; it changes the owner, not
  // the output's address, so the published pointer stays good.
  held_.push_back(std::move(output));
  return kMmSysErrNoError;
}

// A device the system fails to close stays open, behind its handle.
uint32_t OutputSet::CloseOwnDevice(MidiOutHandle handle) {
  MidiOutput* output = open_.Find(handle);
  if (output == nullptr) return kMmSysErrInvalHandle;
  const uint32_t status = output->Close();
  if (status != kMmSysErrNoError) return status;
  // The handle and the count go before DropHeld, which destroys the output they refer to.
  open_.Release(handle);
  openCounts_.erase(output);
  DropHeld(output);
  return kMmSysErrNoError;
}

// Finding nothing is normal: the output is then still owned by found_. Callers hold the lock.
void OutputSet::DropHeld(MidiOutput* output) {
  auto held = std::find_if(held_.begin(), held_.end(),
                           [output](const std::unique_ptr<MidiOutput>& o) { return o.get() == output; });
  if (held != held_.end()) held_.erase(held);
}

}  // namespace wqmd::platform::core
