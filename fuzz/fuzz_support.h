// What every fuzz target shares: a failed check that stops the fuzzer with a
// message, the control bytes that lead an input, the host's way of handing
// bytes over in pieces, a fresh engine on the simulated platform, and the list
// of statuses a host may be given.  Only the public headers are used.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "wqlossless.h"
#include "wqmd.h"
#include "wqmd_ext.h"
#include "wqmd_sim.h"

namespace wqfuzz {

using Bytes = std::vector<uint8_t>;

// A wrong result is a finding like a crash: abort, so that libFuzzer keeps
// the input.
#define FUZZ_CHECK(condition, ...)                                               \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "check failed at %s:%d: %s\n  ", __FILE__, __LINE__, #condition); \
      std::fprintf(stderr, __VA_ARGS__);                                         \
      std::fputc('\n', stderr);                                                  \
      std::abort();                                                              \
    }                                                                            \
  } while (0)

// The leading bytes of an input steer the target (piece sizes, capacities);
// the rest is the data under test.  A short input reads as zeros.
class Control {
 public:
  Control(const uint8_t* data, size_t size, size_t controlBytes)
      : control_(data), controlSize_(size < controlBytes ? size : controlBytes),
        rest_(data + controlSize_), restSize_(size - controlSize_) {}

  uint8_t Byte() { return at_ < controlSize_ ? control_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return uint32_t{U16()} | uint32_t{U16()} << 16; }

  const uint8_t* rest() const { return rest_; }
  uint32_t restSize() const { return static_cast<uint32_t>(restSize_); }

 private:
  const uint8_t* control_;
  size_t controlSize_;
  size_t at_ = 0;
  const uint8_t* rest_;
  size_t restSize_;
};

// Piece sizes of 1 to `largest` bytes from a small deterministic generator.
class Pieces {
 public:
  Pieces(uint32_t seed, uint32_t largest) : state_(seed | 1), largest_(largest == 0 ? 1 : largest) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % largest_;
  }

 private:
  uint32_t state_;
  uint32_t largest_;
};

// Every status that wqmd.h or wqlossless.h names has a name; the library
// passes the system timer's TIMERR_NOCANDO (97) on unchanged as well.
inline bool IsDocumentedStatus(uint32_t status) {
  return status == 97u || std::strcmp(WqMDStatusName(status), "unknown") != 0;
}

#define FUZZ_CHECK_STATUS(status, what) \
  FUZZ_CHECK(::wqfuzz::IsDocumentedStatus(status), "%s answered the undocumented status %u", what, status)

// A fresh load of the library on the simulation for one input; at the end
// the engine is shut down and every block it took must be back.
class SimEngine {
 public:
  SimEngine() {
    WqSimActivate();
    WqSimProcessAttach();
    WqSimProcessDetach();
    liveBefore_ = WqSimLiveAllocations();
    WqSimProcessAttach();
  }
  ~SimEngine() {
    WqSimProcessDetach();
    const uint32_t live = WqSimLiveAllocations();
    FUZZ_CHECK(live == liveBefore_, "%u blocks live after shut-down, %u before", live, liveBefore_);
    FUZZ_CHECK(WqSimOpenOutputs() == 0, "%u outputs left open", WqSimOpenOutputs());
    FUZZ_CHECK(WqSimActiveTimers() == 0, "%u timers left running", WqSimActiveTimers());
  }
  SimEngine(const SimEngine&) = delete;
  SimEngine& operator=(const SimEngine&) = delete;

 private:
  uint32_t liveBefore_ = 0;
};

// A caller buffer of `capacity` bytes with guard bytes after it that no call
// may touch.
inline constexpr uint8_t kGuard = 0xA5;
inline constexpr uint32_t kGuardBytes = 64;

class Guarded {
 public:
  explicit Guarded(uint32_t capacity) : capacity_(capacity), bytes_(size_t{capacity} + kGuardBytes, kGuard) {}
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint32_t capacity() const { return capacity_; }
  void ExpectGuardIntact(const char* what) const {
    for (uint32_t i = 0; i < kGuardBytes; ++i) {
      FUZZ_CHECK(bytes_[capacity_ + i] == kGuard, "%s: byte %u past a capacity of %u written", what, i, capacity_);
    }
  }
  bool Untouched() const {
    for (uint8_t byte : bytes_) {
      if (byte != kGuard) return false;
    }
    return true;
  }
  Bytes Prefix(uint32_t length) const { return Bytes(bytes_.begin(), bytes_.begin() + length); }

 private:
  uint32_t capacity_;
  Bytes bytes_;
};

// The engine frees whatever is still tracked when it shuts down, which would
// hide a block that an operation forgot: this compares the live blocks
// around one operation instead.
class LiveBlocks {
 public:
  LiveBlocks() : before_(WqSimLiveAllocations()) {}
  void ExpectBack(const char* after) const {
    const uint32_t live = WqSimLiveAllocations();
    FUZZ_CHECK(live == before_, "%u blocks live after %s, %u before", live, after, before_);
  }

 private:
  uint32_t before_;
};

// The events of a whole stream through a Raw handle, handed over at once:
// the decoder's last status (WQMD_OK once it has nothing more to say).
inline uint32_t RawDecodeWhole(const uint8_t* data, uint32_t size, std::vector<WqMDMidiEvent>* events) {
  events->clear();
  WqMDRawHandle handle = nullptr;
  const WqMDRawOpenRecord open = {sizeof(WqMDRawOpenRecord), 0};
  FUZZ_CHECK(WqMDRawOpen(&handle, &open) == WQMD_OK && handle != nullptr, "raw open");
  WqMDMidiEvent batch[256];
  uint32_t status = WQMD_OK;
  for (uint32_t at = 0;;) {
    uint32_t count = 0;
    uint32_t consumed = 0;
    status = WqMDRawDecode(handle, data + at, size - at, batch, 256, &count, &consumed);
    if (status != WQMD_OK) break;
    at += consumed;
    events->insert(events->end(), batch, batch + count);
    if (consumed == 0 && count == 0) break;
  }
  FUZZ_CHECK(WqMDRawClose(handle) == WQMD_OK, "raw close");
  return status;
}

// The whole journal from `first` on.
inline std::vector<WqSimCall> JournalFrom(uint32_t first) {
  std::vector<WqSimCall> calls(WqSimCallCount() > first ? WqSimCallCount() - first : 0);
  if (!calls.empty()) calls.resize(WqSimCalls(first, calls.data(), static_cast<uint32_t>(calls.size())));
  return calls;
}

}  // namespace wqfuzz
