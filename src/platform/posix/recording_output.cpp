// The recording sink: its one output, its driver entry and the log.
#include "platform/posix/recording_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/core/immortal.h"
#include "platform/posix/clock.h"

namespace wqmd::platform::posix {
namespace {

// An entry is complete once its stamp holds the generation of the log and its
// own index: the writer publishes it with a release store after the fields.
struct Slot {
  RecordedEvent event;
  std::atomic<uint64_t> stamp;
};

struct RecordingLog {
  // The zeroed memory matters: a stamp of 0 matches no entry, so untouched slots count as
  // incomplete. If the allocation fails, slots stays null, every message counts as dropped and
  // RecordingCount answers 0.
  Slot* slots = static_cast<Slot*>(std::calloc(kRecordingCapacity, sizeof(Slot)));
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint32_t> generation{1};
  std::atomic<uint32_t> openOutputs{0};
};

// Puts the generation in the high half and the index plus one in the low half: generation 1 and
// index 0 give 0x100000001. Indices stay below 2^20, so the low half cannot overflow into the
// generation.
uint64_t Stamp(uint32_t generation, uint64_t index) {
  return (static_cast<uint64_t>(generation) << 32) | (index + 1);
}

RecordingLog& Log() {
  // Built on first use and kept for the life of the process: outputs may
  // still be closed by the unload handling after static destructors ran.
  return Immortal<RecordingLog>();
}

// Any number of threads may call this at once: the fetch_add gives each its own slot, so no two
// write the same entry and no lock is needed.
void Append(RecordedKind kind, uint32_t message) {
  RecordingLog& log = Log();
  // The counter keeps rising after the log is full, which is why RecordingCount cuts it to the
  // capacity.
  uint64_t index = log.next.fetch_add(1, std::memory_order_relaxed);
  if (log.slots == nullptr || index >= kRecordingCapacity) {
    log.dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // One reading of the clock gives both times of the entry, so they describe the same moment.
  uint64_t ns = MonotonicNs();
  Slot& slot = log.slots[index];
  slot.event = RecordedEvent{ns, MillisecondsOf(ns), message, kind};
  // The release store must come after the event is written. A reader that sees this stamp with an
  // acquire load then sees the whole event too.
  slot.stamp.store(Stamp(log.generation.load(std::memory_order_relaxed), index), std::memory_order_release);
}

constexpr char kRecordName[] = "record";

class RecordingOutput final : public MidiOutput {
 public:
  const MidiDriverOps& Driver() const override { return kRecordingDriverOps; }
  std::string Name() const override { return kRecordName; }

  MidiOutCaps Caps() const override {
    MidiOutCaps caps{};
    caps.support = kMidiCapsVolume | kMidiCapsLrVolume;
    caps.technology = 7;
    caps.voices = 128;
    caps.channelMask = 0xFFFF;
    std::snprintf(caps.name, sizeof caps.name, "%s", "Recording sink");
    return caps;
  }

  // Only counts the output as open. It also touches the log, so the allocation is normally done
  // before the first message is sent.
  uint32_t Open() override {
    Log().openOutputs.fetch_add(1, std::memory_order_relaxed);
    return kMmSysErrNoError;
  }
  uint32_t ShortMsg(uint32_t message) override {
    Append(RecordedKind::Message, message);
    return kMmSysErrNoError;
  }
  // A reset takes an entry of its own, so its place among the messages can be checked.
  uint32_t Reset() override {
    Append(RecordedKind::Reset, 0);
    return kMmSysErrNoError;
  }
  uint32_t Close() override {
    Log().openOutputs.fetch_sub(1, std::memory_order_relaxed);
    return kMmSysErrNoError;
  }
  uint32_t GetVolume(uint32_t* value) override {
    if (value == nullptr) return kMmSysErrInvalParam;
    *value = volume_.load(std::memory_order_relaxed);
    return kMmSysErrNoError;
  }
  uint32_t SetVolume(uint32_t value) override {
    volume_.store(value, std::memory_order_relaxed);
    return kMmSysErrNoError;
  }

 private:
  // Kept only to be read back; it changes nothing in what is recorded.
  std::atomic<uint32_t> volume_{0xFFFFFFFFu};
};

void Discover(MidiOutputs* outputs, const void*) { outputs->push_back(std::make_unique<RecordingOutput>()); }

int Resolve(const std::string&, const MidiOutputs& outputs, std::string* why) {
  const int index = IndexOfOutput(outputs, kRecordName);
  *why = index >= 0 ? ": the recording sink" : ", but the recording sink is not there";
  return index;
}

}  // namespace

const MidiDriverOps kRecordingDriverOps{Discover, Resolve, nullptr, nullptr, nullptr, nullptr, nullptr};

std::unique_ptr<MidiOutput> MakeRecordingOutput() { return std::make_unique<RecordingOutput>(); }

// Counts from the start up to the first slot whose stamp does not match. With slots 0, 1 and 3
// complete and 2 still being written the answer is 2, so no reader meets a half-written entry.
// Each call scans again from 0, so its cost grows with the log.
uint32_t RecordingCount() {
  RecordingLog& log = Log();
  uint64_t end = log.next.load(std::memory_order_acquire);
  if (end > kRecordingCapacity) end = kRecordingCapacity;
  if (log.slots == nullptr) return 0;
  uint32_t generation = log.generation.load(std::memory_order_relaxed);
  uint64_t complete = 0;
  while (complete < end &&
         log.slots[complete].stamp.load(std::memory_order_acquire) == Stamp(generation, complete)) {
    ++complete;
  }
  return static_cast<uint32_t>(complete);
}

// Copies nothing when out is null or first lies at or beyond the count. Entries completed after
// the count was taken wait for the next call.
uint32_t RecordingRead(uint32_t first, RecordedEvent* out, uint32_t max) {
  if (out == nullptr) return 0;
  uint32_t count = RecordingCount();
  uint32_t copied = 0;
  for (uint32_t i = first; i < count && copied < max; ++i) out[copied++] = Log().slots[i].event;
  return copied;
}

std::vector<RecordedEvent> RecordingSnapshot() {
  std::vector<RecordedEvent> events(RecordingCount());
  // The size serves as the limit, so entries that arrive between the two calls do not overrun the
  // vector. With an empty log nothing is copied and the vector stays empty.
  events.resize(RecordingRead(0, events.data(), static_cast<uint32_t>(events.size())));
  return events;
}

uint64_t RecordingDropped() { return Log().dropped.load(std::memory_order_relaxed); }

void RecordingClear() {
  RecordingLog& log = Log();
  // The new generation makes all old stamps mismatch without touching the slots: slot 0 still
  // holds 0x100000001 while 0x200000001 is now expected. Without it, old entries would count again
  // as soon as next moved past them. The count of open outputs is kept.
  log.generation.fetch_add(1, std::memory_order_relaxed);
  log.dropped.store(0, std::memory_order_relaxed);
  log.next.store(0, std::memory_order_release);
}

uint32_t RecordingOpenOutputs() { return Log().openOutputs.load(std::memory_order_relaxed); }

}  // namespace wqmd::platform::posix
