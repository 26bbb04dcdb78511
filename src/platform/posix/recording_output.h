// The recording sink: a MIDI output that plays nothing and keeps every
// message with the moment it was sent, for tests and benchmarks of the real
// timer back end.  Selected with WQMD_MIDI_OUT=record.
//
// All recording outputs write to one process-wide log of fixed capacity,
// allocated once: sending never allocates nor locks, and messages beyond the
// capacity are dropped and counted.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/posix/midi_driver.h"

namespace wqmd::platform::posix {

inline constexpr uint32_t kRecordingCapacity = 1u << 20;

enum class RecordedKind : uint32_t { Message = 0, Reset = 1 };

struct RecordedEvent {
  uint64_t monotonicNs;  // CLOCK_MONOTONIC when the output received it
  uint32_t timeMs;       // timeGetTime of the same moment
  uint32_t message;      // the short message; 0 for a reset
  RecordedKind kind;
};

std::unique_ptr<MidiOutput> MakeRecordingOutput();

// The recording sink's driver: one output, "record".
extern const MidiDriverOps kRecordingDriverOps;

// Entries recorded since the last clear, complete ones only, in send order.
uint32_t RecordingCount();
// Copies up to max entries from first on; answers the number copied.
uint32_t RecordingRead(uint32_t first, RecordedEvent* out, uint32_t max);
std::vector<RecordedEvent> RecordingSnapshot();
// Messages lost since the last clear because the log was full.
uint64_t RecordingDropped();
// Forgets every entry.  Call it only while nothing sends.
void RecordingClear();
// Recording outputs open now.
uint32_t RecordingOpenOutputs();

}  // namespace wqmd::platform::posix
