// The output device: choice of the volume device, volume, timer period,
// the failures of starting a play, the status record and a machine without
// MIDI output.

#include <cstring>

#include "player_fixture.h"

namespace wqmd::test {
namespace {

class OutputTest : public PlayerTest {
 protected:
  // A fresh load of the library on the devices given.
  void Restart(uint32_t count, uint32_t mapperSupport, const uint32_t* deviceSupport) {
    WqSimSetDevices(count, mapperSupport, deviceSupport);
    WqSimProcessAttach();
    ASSERT_NE(engine, nullptr);
  }
};

TEST_F(OutputTest, VolumeDeviceIsTheFirstThatControlsMoreThanTheMapper) {
  struct Case {
    const char* name;
    uint32_t mapper;
    std::vector<uint32_t> devices;
    uint32_t capsFailingDevice;  // 0xFFFFFFFE for none
    uint32_t volumeDevice, level, supported, capsQueries;
  };
  constexpr uint32_t kNone = 0xFFFFFFFE;
  const Case cases[] = {
      {"mapper has both bits: no scan", 0x3, {0x1, 0x3}, kNone, 0xFFFFFFFF, 2, 1, 1},
      {"first device above the mapper wins", 0x0, {0x1, 0x3}, kNone, 0, 1, 1, 2},
      {"equal count never replaces the mapper", 0x2, {0x2, 0x3}, kNone, 1, 2, 1, 3},
      {"unreadable device is passed over", 0x0, {0x3, 0x1}, 0, 1, 1, 1, 3},
      {"nothing controls volume", 0x0, {0x0, 0x0}, kNone, 0, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.capsFailingDevice != kNone) WqSimSetCapsFailure(c.capsFailingDevice, 1);
    WqSimClearCalls();
    Restart(static_cast<uint32_t>(c.devices.size()), c.mapper, c.devices.data());
    const PlayerOutput& output = *engine->player.output;
    EXPECT_EQ(output.ready, 1u);
    EXPECT_EQ(output.volume.device, c.volumeDevice);
    EXPECT_EQ(output.volume.level, c.level);
    EXPECT_EQ(output.volume.supported, c.supported);
    EXPECT_EQ(Journal(WQSIM_MIDI_GETDEVCAPS).size(), c.capsQueries);
    EXPECT_EQ(Status().deviceAvailable, 1u);
    if (c.capsFailingDevice != kNone) WqSimSetCapsFailure(c.capsFailingDevice, 0);
  }
}

TEST_F(OutputTest, VolumeFollowsTheLevelOfTheVolumeDevice) {
  // Level 2 on the mapper: left low half, right high half.
  WqSimSetVolumeValue(0xFFFFFFFF, 0x11112222);
  WqMDVolumeLevels levels{};
  EXPECT_EQ(WqMDGetVolume(&levels), WQMD_OK);
  EXPECT_EQ(levels.left, 0x2222u);
  EXPECT_EQ(levels.right, 0x1111u);
  const WqMDVolumeLevels wide{0x12345678, 0xABCD};
  EXPECT_EQ(WqMDSetVolume(&wide), WQMD_OK);
  EXPECT_EQ(WqSimVolumeValue(0xFFFFFFFF), 0xABCD5678u) << "only the low 16 bits of left";

  // Level 1 on device 0: one volume for both sides.
  const uint32_t one[] = {0x1};
  Restart(1, 0x0, one);
  WqSimSetVolumeValue(0, 0x11112222);
  EXPECT_EQ(WqMDGetVolume(&levels), WQMD_OK);
  EXPECT_EQ(levels.left, 0x2222u);
  EXPECT_EQ(levels.right, 0x2222u);
  WqSimFail(WQSIM_MIDI_GETVOLUME, 1, 6);
  EXPECT_EQ(WqMDGetVolume(&levels), WQMD_ERR_MM_FAILED);
  EXPECT_EQ(levels.left, 32768u);
  EXPECT_EQ(levels.right, 32768u);

  // No volume control anywhere.
  const uint32_t none[] = {0x0};
  Restart(1, 0x0, none);
  EXPECT_EQ(WqMDGetVolume(&levels), WQMD_ERR_MM_FAILED);
  EXPECT_EQ(levels.left, 32768u);
  EXPECT_EQ(levels.right, 32768u);
  EXPECT_EQ(WqMDSetVolume(&wide), WQMD_ERR_MM_FAILED);

  // Nothing to read from or write to: refused, nothing written.
  EXPECT_EQ(WqMDGetVolume(nullptr), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDSetVolume(nullptr), WQMD_ERR_BAD_PARAM);

  // Without an engine both fields read 0.
  EXPECT_EQ(WqMDShutDown(), WQMD_OK);
  levels = {7, 7};
  EXPECT_EQ(WqMDGetVolume(&levels), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(levels.left, 0u);
  EXPECT_EQ(levels.right, 0u);
  EXPECT_EQ(WqMDSetVolume(&wide), WQMD_ERR_NOT_STARTED);
}

TEST_F(OutputTest, MachineWithoutMidiOutputRefusesPlaysButRuns) {
  Restart(0, 0, nullptr);
  const uint32_t id = OpenStream({{10, Msg(0x90, 60, 100)}});
  EXPECT_EQ(WqMDStartPlay(id, 0), WQMD_ERR_NO_OUTPUT);
  WqMDHeartbeat();
  WqMDPlayerStatus status{7, 7, 7, 7, 7};
  EXPECT_EQ(WqMDStatus(&status, sizeof status), WQMD_OK);
  EXPECT_EQ(status.deviceAvailable, 0u);
  EXPECT_EQ(status.playing + status.streamId + status.position + status.duration, 0u);
  WqMDVolumeLevels levels{};
  EXPECT_EQ(WqMDGetVolume(&levels), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(levels.left, 32768u);
  EXPECT_EQ(WqMDGetDevice(id), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(WqMDReleaseDevice(id), WQMD_OK);

  // Unreadable mapper capabilities, or no memory for the output record,
  // count as no output too.
  WqSimSetCapsFailure(0xFFFFFFFF, 1);
  Restart(1, 0x3, nullptr);
  EXPECT_EQ(Status().deviceAvailable, 0u);
  const uint32_t again = OpenStream({{10, Msg(0x90, 60, 100)}});
  EXPECT_EQ(WqMDStartPlay(again, 0), WQMD_ERR_NO_OUTPUT);
  WqSimSetCapsFailure(0xFFFFFFFF, 0);

  WqSimFailAllocSize(sizeof(PlayerOutput), 1);
  Restart(1, 0x3, nullptr);
  EXPECT_EQ(engine->player.output, nullptr);
  EXPECT_EQ(Status().deviceAvailable, 0u);
  const uint32_t third = OpenStream({{10, Msg(0x90, 60, 100)}});
  EXPECT_EQ(WqMDStartPlay(third, 0), WQMD_ERR_NO_OUTPUT);
  EXPECT_EQ(WqMDGetVolume(&levels), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(WqMDGetDevice(third), WQMD_ERR_NOT_STARTED);
  WqMDHeartbeat();
}

TEST_F(OutputTest, TimerPeriodIsTheSystemMinimumButAtLeastFive) {
  for (uint32_t minimum : {1u, 5u, 8u}) {
    WqSimSetTimerMinPeriod(minimum);
    WqSimClearCalls();
    const uint32_t id = OpenStream({{10, Msg(0x90, 60, 100)}});
    ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
    const uint32_t expected = minimum < 5 ? 5 : minimum;
    ASSERT_EQ(Journal(WQSIM_TIME_BEGINPERIOD).size(), 1u);
    EXPECT_EQ(Journal(WQSIM_TIME_BEGINPERIOD)[0].arg0, expected);
    EXPECT_EQ(Journal(WQSIM_TIME_SETEVENT)[0].arg0, expected);
    EXPECT_EQ(WqMDClose(id), WQMD_OK);
    EXPECT_EQ(Journal(WQSIM_TIME_ENDPERIOD).size(), 1u);
    EXPECT_EQ(Journal(WQSIM_TIME_ENDPERIOD)[0].arg0, expected);
  }
}

// Every way a play can fail to start: the status comes back (the timer
// services' own numbers unchanged), nothing is left open, running or
// allocated, and the next attempt plays.
TEST_F(OutputTest, FailedStartLeavesNothingBehind) {
  struct Case {
    const char* name;
    void (*inject)();
    uint32_t status;
  };
  const Case cases[] = {
      {"timer capabilities", [] { WqSimFail(WQSIM_TIME_GETDEVCAPS, 1, 97); }, 97},
      {"timer resolution", [] { WqSimFail(WQSIM_TIME_BEGINPERIOD, 1, 97); }, 97},
      {"timer event", [] { WqSimFail(WQSIM_TIME_SETEVENT, 1, 0); }, WQMD_ERR_MM_FAILED},
      {"opening the mapper", [] { WqSimFail(WQSIM_MIDI_OPEN, 1, 2); }, WQMD_ERR_OPEN_FAILED},
      {"an event buffer", [] { WqSimFailAllocSize(24000, 1); }, WQMD_ERR_NO_MEMORY},
      {"the last event buffer", [] { WqSimFailAlloc(3, 1); }, WQMD_ERR_NO_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = OpenStream({{10, Msg(0x90, 60, 100)}, {10, Msg(0x80, 60, 0)}});
    const uint32_t live = WqSimLiveAllocations();
    c.inject();
    EXPECT_EQ(WqMDStartPlay(id, 0), c.status);
    EXPECT_EQ(WqSimOpenOutputs(), 0u);
    EXPECT_EQ(WqSimActiveTimers(), 0u);
    EXPECT_EQ(WqSimPeriodBalance(), 0);
    EXPECT_EQ(engine->player.readerOpen, 0u);
    EXPECT_EQ(Status().playing, 0u);
    EXPECT_EQ(Report(id).state, WQMD_STATE_IDLE);
    // The reader's work area is given back; event arrays already had stay
    // with the output until it closes.
    EXPECT_LE(WqSimLiveAllocations(), live + 4);

    WqSimClearCalls();
    ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
    Run(100);
    EXPECT_EQ(SentMessages().size(), 2u);
    EXPECT_EQ(Report(id).reason, WQMD_REASON_END);
  }
}

// A close whose reset fails still counts as closed and frees the buffers.
TEST_F(OutputTest, FailedResetStillClosesTheOutput) {
  const uint32_t id = OpenStream({{10, Msg(0x90, 60, 100)}, {5000, Msg(0x80, 60, 0)}});
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  Run(100);
  WqSimFail(WQSIM_MIDI_RESET, 1, 6);
  uint32_t position = 0;
  EXPECT_EQ(WqMDTerminatePlay(id, &position), WQMD_OK);
  EXPECT_EQ(engine->player.output->open, 0u);
  for (const EventBuffer& buffer : engine->player.output->buffers) EXPECT_EQ(buffer.events, nullptr);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
  EXPECT_EQ(Journal(WQSIM_MIDI_CLOSE).size(), 1u);
}

// A kill of the play's timer that fails once is tried again: the stop ends
// the timer for good, and nothing is sent from the freed ring afterwards.
TEST_F(OutputTest, TimerKillThatFailsOnceIsTriedAgain) {
  struct Case {
    const char* name;
    uint32_t (*stop)(uint32_t id);
  };
  const Case cases[] = {
      {"terminate", [](uint32_t id) { uint32_t position = 0; return WqMDTerminatePlay(id, &position); }},
      {"close", [](uint32_t id) { return WqMDClose(id); }},
      {"shut down", [](uint32_t) { return WqMDShutDown(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (engine == nullptr) WqSimProcessAttach();
    const uint32_t id = OpenStream({{10, Msg(0x90, 60, 100)}, {5000, Msg(0x80, 60, 0)}});
    ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
    Run(100);
    WqSimFail(WQSIM_TIME_KILLEVENT, 1, 6);
    EXPECT_EQ(c.stop(id), WQMD_OK);
    EXPECT_EQ(WqSimActiveTimers(), 0u);
    EXPECT_EQ(WqSimPeriodBalance(), 0);
    const uint32_t calls = WqSimCallCount();
    WqSimAdvance(6000);
    EXPECT_EQ(WqSimCallCount(), calls) << "nothing runs after the stop";
  }
}

// A timer that cannot be killed at all keeps firing, but its ticks touch
// nothing: the ring is freed, the output closed, and no new play starts
// while the old timer could still play along with it.
TEST_F(OutputTest, TimerThatCannotBeKilledTouchesNothing) {
  const std::vector<Timed> music = {{10, Msg(0x90, 60, 100)}, {200, Msg(0x80, 60, 0)}};
  const uint32_t id = OpenStream(music);
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  Run(100);
  WqSimFail(WQSIM_TIME_KILLEVENT, 1000, 6);
  uint32_t position = 0;
  EXPECT_EQ(WqMDTerminatePlay(id, &position), WQMD_OK);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
  for (const EventBuffer& buffer : engine->player.output->buffers) EXPECT_EQ(buffer.events, nullptr);
  WqSimClearCalls();
  Run(500);
  EXPECT_TRUE(SentMessages().empty());
  EXPECT_FALSE(Journal(WQSIM_TIMER_FIRE).empty()) << "the timer is still there";

  EXPECT_EQ(WqMDStartPlay(id, 0), WQMD_ERR_MM_FAILED);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);

  WqSimFail(WQSIM_TIME_KILLEVENT, 0, 0);
  WqSimClearCalls();
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  EXPECT_EQ(WqSimActiveTimers(), 1u);
  Run(500);
  EXPECT_EQ(Messages(SentMessages()), (std::vector<uint32_t>{music[0].message, music[1].message}));
}

// Shut down while the timer cannot be killed: the engine record and the
// output stay for the ticks that still come, which return at once.
class UnkillableTimerTest : public PlayerTest {
 protected:
  // What the kept timer reaches is deliberately never freed, and a fresh
  // activation drops the simulated timer itself.
  void TearDown() override { WqSimActivate(); }
};

TEST_F(UnkillableTimerTest, ShutDownLeavesNothingForTheTimerToFree) {
  const uint32_t id = OpenStream({{10, Msg(0x90, 60, 100)}, {5000, Msg(0x80, 60, 0)}});
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  Run(100);
  WqSimFail(WQSIM_TIME_KILLEVENT, 1000, 6);
  EXPECT_EQ(WqMDShutDown(), WQMD_OK);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
  EXPECT_EQ(WqSimPeriodBalance(), 0);
  WqSimClearCalls();
  WqSimAdvance(6000);
  EXPECT_TRUE(SentMessages().empty());
  EXPECT_FALSE(Journal(WQSIM_TIMER_FIRE).empty());

  // A new engine plays on its own timer.
  WqSimFail(WQSIM_TIME_KILLEVENT, 0, 0);
  ASSERT_EQ(WqMDStartUp(), WQMD_OK);
  const uint32_t again = OpenStream({{10, Msg(0x90, 62, 100)}});
  ASSERT_EQ(WqMDStartPlay(again, 0), WQMD_OK);
  WqSimClearCalls();
  Run(200);
  EXPECT_EQ(Messages(SentMessages()), (std::vector<uint32_t>{Msg(0x90, 62, 100)}));
  EXPECT_EQ(WqMDShutDown(), WQMD_OK);
}

TEST_F(OutputTest, StatusTellsWhatPlaysAndWhere) {
  const uint32_t id = OpenStream({{60000, Msg(0xB0, 7, 100)}}, false);
  ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
  WqMDPlayerStatus status = Status();
  EXPECT_EQ(status.deviceAvailable, 1u);
  EXPECT_EQ(status.playing, 1u);
  EXPECT_EQ(status.streamId, id);
  EXPECT_EQ(status.duration, 60000u) << "without the end mark the play count does not count";

  // The record is cut to the caller's size; the whole buffer is cleared.
  uint8_t bytes[40];
  std::memset(bytes, 0xAB, sizeof bytes);
  EXPECT_EQ(WqMDStatus(bytes, 8), WQMD_OK);
  const uint32_t head[2] = {1, 1};
  EXPECT_EQ(std::memcmp(bytes, head, 8), 0);
  EXPECT_EQ(bytes[8], 0xAB);
  std::memset(bytes, 0xAB, sizeof bytes);
  EXPECT_EQ(WqMDStatus(bytes, sizeof bytes), WQMD_OK);
  for (size_t i = 20; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(WqMDStatus(nullptr, 20), WQMD_OK);

  // The device of a play that no stream holds is not anyone's to take or give back.
  EXPECT_EQ(WqMDGetDevice(id), WQMD_ERR_DEVICE_HELD);
  EXPECT_EQ(WqMDReleaseDevice(0), WQMD_ERR_DEVICE_OWNER);
  EXPECT_EQ(Status().playing, 1u);

  // Complete: the duration is the stored time times the play count, and a
  // count too large for 32 bits gives the longest duration, not a wrapped one.
  uint32_t position = 0;
  ASSERT_EQ(WqMDTerminatePlay(id, &position), WQMD_OK);
  ASSERT_EQ(WqMDSetEOFMark(id), WQMD_OK);
  struct Case {
    uint32_t playCount, duration;
  };
  for (const Case& c : {Case{3, 180000}, Case{0, 60000}, Case{100000, 0xFFFFFFFF}}) {
    ASSERT_EQ(WqMDSetPlayParameters(id, &c.playCount, sizeof c.playCount), WQMD_OK);
    ASSERT_EQ(WqMDStartPlay(id, 0), WQMD_OK);
    EXPECT_EQ(Status().duration, c.duration) << c.playCount;
    ASSERT_EQ(WqMDTerminatePlay(id, &position), WQMD_OK);
  }

  // From an offset: the position starts there and never passes the duration.
  const uint32_t one = 1;
  ASSERT_EQ(WqMDSetPlayParameters(id, &one, sizeof one), WQMD_OK);
  ASSERT_EQ(WqMDStartPlay(id, 10000), WQMD_OK);
  EXPECT_EQ(Status().position, 60000u) << "offsetBase passed the offset and is capped";
  EXPECT_EQ(engine->player.state.offsetBase, 60000u);

  // Without an engine the buffer is cleared and the call refused.
  EXPECT_EQ(WqMDShutDown(), WQMD_OK);
  std::memset(bytes, 0xAB, sizeof bytes);
  EXPECT_EQ(WqMDStatus(bytes, sizeof bytes), WQMD_ERR_NOT_STARTED);
  for (uint8_t byte : bytes) EXPECT_EQ(byte, 0);
}

}  // namespace
}  // namespace wqmd::test
