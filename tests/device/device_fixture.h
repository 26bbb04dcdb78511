// Device handles on the simulated platform: every test starts from the
// simulation's defaults, and at its end every handle it opened is closed and
// must have left no block, output, timer or raised timer period behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "device/device_handle.h"
#include "device/device_queue.h"
#include "wqmd.h"
#include "wqmd_sim.h"

namespace wqmd::test {

struct Sent {
  uint32_t time;
  uint32_t message;
  bool operator==(const Sent&) const = default;
};

inline void PrintTo(const Sent& sent, std::ostream* os) { *os << "{t=" << sent.time << " msg=" << sent.message << "}"; }

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WqSimActivate();
    liveBefore_ = WqSimLiveAllocations();
  }
  void TearDown() override {
    for (WqMDDeviceHandle handle : open_) EXPECT_EQ(WqMDDeviceClose(handle), WQMD_OK);
    open_.clear();
    EXPECT_EQ(WqSimLiveAllocations(), liveBefore_);
    EXPECT_EQ(WqSimOpenOutputs(), 0u);
    EXPECT_EQ(WqSimActiveTimers(), 0u);
    EXPECT_EQ(WqSimPeriodBalance(), 0);
    WqSimDeactivate();
  }

  // Opens a handle that TearDown closes unless the test closes it with Close.
  WqMDDeviceHandle Open(uint32_t bufferCount = 0, uint32_t eventsPerBuffer = 0) {
    const WqMDDeviceConfig config{12, bufferCount, eventsPerBuffer};
    WqMDDeviceHandle handle = nullptr;
    EXPECT_EQ(WqMDDeviceOpen(&handle, &config), WQMD_OK);
    if (handle != nullptr) open_.push_back(handle);
    return handle;
  }
  uint32_t Close(WqMDDeviceHandle handle) {
    open_.erase(std::remove(open_.begin(), open_.end(), handle), open_.end());
    return WqMDDeviceClose(handle);
  }

  static DeviceHandle& Internals(WqMDDeviceHandle handle) { return *reinterpret_cast<DeviceHandle*>(handle); }

  static std::vector<WqSimCall> Journal(uint32_t op, uint32_t from = 0) {
    std::vector<WqSimCall> all(WqSimCallCount());
    all.resize(WqSimCalls(0, all.data(), static_cast<uint32_t>(all.size())));
    std::vector<WqSimCall> calls;
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].op == op) calls.push_back(all[i]);
    }
    return calls;
  }
  // Messages sent on the handle's output, with their virtual times.
  static std::vector<Sent> SentOn(WqMDDeviceHandle handle) {
    std::vector<Sent> sent;
    for (const WqSimCall& call : Journal(WQSIM_MIDI_SHORTMSG)) {
      if (call.arg0 == Internals(handle).midiOut) sent.push_back({call.time, call.arg1});
    }
    return sent;
  }
  static std::vector<uint32_t> TimerDelays(uint32_t from = 0) {
    std::vector<uint32_t> delays;
    for (const WqSimCall& call : Journal(WQSIM_TIME_SETEVENT, from)) delays.push_back(call.arg0);
    return delays;
  }
  static uint32_t Resets(WqMDDeviceHandle handle) {
    uint32_t n = 0;
    for (const WqSimCall& call : Journal(WQSIM_MIDI_RESET)) n += call.arg0 == Internals(handle).midiOut ? 1 : 0;
    return n;
  }
  static WqMDDeviceReport Report(WqMDDeviceHandle handle) {
    WqMDDeviceReport report{sizeof(WqMDDeviceReport), 0, 0, 0};
    EXPECT_EQ(WqMDDeviceGetReport(handle, &report), WQMD_OK);
    return report;
  }

  std::vector<WqMDDeviceHandle> open_;
  uint32_t liveBefore_ = 0;
};

// A note-on whose key says which event it is.
inline uint32_t NoteOn(uint32_t key) { return 0x90u | (key << 8) | (100u << 16); }

inline std::vector<WqMDMidiEvent> Events(const std::vector<uint32_t>& delays, uint32_t counts = 1) {
  std::vector<WqMDMidiEvent> events;
  for (size_t i = 0; i < delays.size(); ++i) events.push_back({delays[i], counts, NoteOn(static_cast<uint32_t>(i % 128))});
  return events;
}

inline uint32_t Input(WqMDDeviceHandle handle, const std::vector<WqMDMidiEvent>& events, uint32_t limitMs) {
  uint32_t taken = 0xDEAD;
  EXPECT_EQ(WqMDDeviceInput(handle, events.data(), static_cast<uint32_t>(events.size()), limitMs, &taken), WQMD_OK);
  return taken;
}

}  // namespace wqmd::test
