// Device handles: capability query, opening with its configuration, volume
// device and timer, failures that must leave nothing behind, and closing.
#include <array>
#include <functional>
#include <string>

#include "device_fixture.h"

namespace wqmd::test {
namespace {

// Fill pattern for words the library must leave alone: a word that still holds it after a call
// shows that nothing was written there.
constexpr uint32_t kUntouched = 0xAAAAAAAAu;

// One simulated set-up and the whole record expected back. The record has five 32-bit words, 20
// bytes, one more than the 16 bytes the library reports as its own size, so a write past a 16-byte
// record shows up in the fifth word.
struct CapsCase {
  std::string name;
  uint32_t devices;
  uint32_t mapperSupport;
  bool mapperUnreadable;
  uint32_t hostSize;
  std::array<uint32_t, 5> expected;
};

class DeviceCapsTest : public DeviceTest, public ::testing::WithParamInterface<CapsCase> {};

TEST_P(DeviceCapsTest, FillsAsMuchAsTheHostRecordHolds) {
  const CapsCase& c = GetParam();
  const uint32_t support[1] = {0};
  WqSimSetDevices(c.devices, c.mapperSupport, support);
  if (c.mapperUnreadable) WqSimSetCapsFailure(platform::kMidiMapper, 1);
  std::array<uint32_t, 5> record;
  record.fill(kUntouched);
  // The first word is input and output: the host puts the size of its record here, and the call
  // replaces it with the full size it knows, 16 in each case.
  record[0] = c.hostSize;
  EXPECT_EQ(WqMDDeviceGetCaps(reinterpret_cast<WqMDDeviceCaps*>(record.data())), WQMD_OK);
  EXPECT_EQ(record, c.expected);
}

// A host size of 8 covers two words, so the last three keep the fill pattern. At 16 the fifth word
// stays untouched, while at 20 it belongs to the host's record and is cleared to 0. The mapper's
// support bits decide the last two fields: 0x0 gives 1 and 0, 0x1 gives 1 and 1, 0x3 gives 2 and
// 1. With no output, or a mapper that can't be read, the fields after the size are 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceCapsTest,
    ::testing::Values(CapsCase{"ShortRecordGetsSizeAndPresentOnly", 1, 0x3, false, 8, {16, 1, kUntouched, kUntouched, kUntouched}},
                      CapsCase{"NoOutput", 0, 0x3, false, 16, {16, 0, 0, 0, kUntouched}},
                      CapsCase{"MapperUnreadable", 1, 0x3, true, 16, {16, 0, 0, 0, kUntouched}},
                      CapsCase{"NoVolumeBits", 1, 0x0, false, 16, {16, 1, 1, 0, kUntouched}},
                      CapsCase{"VolumeOnly", 1, 0x1, false, 16, {16, 1, 1, 1, kUntouched}},
                      CapsCase{"BothVolumeBits", 1, 0x3, false, 16, {16, 1, 2, 1, kUntouched}},
                      CapsCase{"LargerRecordIsClearedBeyond", 1, 0x3, false, 20, {16, 1, 2, 1, 0}}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceTest, CapsRefusesANullRecord) { EXPECT_EQ(WqMDDeviceGetCaps(nullptr), WQMD_ERR_BAD_PARAM); }

// The configuration passed in, followed by the buffer count and the events per buffer that the
// opened handle must end up with.
struct ConfigCase {
  std::string name;
  WqMDDeviceConfig config;
  uint32_t buffers;
  uint32_t events;
};

class DeviceConfigTest : public DeviceTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(DeviceConfigTest, CopiesWhatTheSizeCoversAndFillsDefaults) {
  const ConfigCase& c = GetParam();
  WqMDDeviceHandle handle = nullptr;
  // Opened directly because the fixture's Open always passes a size of 12, while these cases vary
  // the size. The handle must then be put into open_ by hand, or TearDown would not close it and
  // would find its blocks still allocated.
  ASSERT_EQ(WqMDDeviceOpen(&handle, &c.config), WQMD_OK);
  open_.push_back(handle);
  const DeviceHandle& device = Internals(handle);
  EXPECT_EQ(device.bufferCount, c.buffers);
  EXPECT_EQ(device.ring.size, c.buffers);
  EXPECT_EQ(device.eventsPerBuffer, c.events);
  for (uint32_t i = 0; i < device.ring.size; ++i) {
    EXPECT_EQ(device.ring.buffers[i].capacity, c.events);
    EXPECT_EQ(device.ring.buffers[i].full.load(), 0u);
  }
  EXPECT_EQ(device.playing.load(), 0u);
  uint32_t eventArrays = 0;
  // Picks out the event arrays by their size in bytes, 12 for each event: three events give 36 and
  // 2000 give 24000. The count only comes out right while no other block taken by the open has the
  // same size.
  for (const WqSimCall& call : Journal(WQSIM_SYSTEM_ALLOC)) eventArrays += call.arg0 == std::max(c.events * 12, 32u);
  EXPECT_EQ(eventArrays, c.buffers);
}

// The size field decides which counts are read at all. With size 4 both 9s lie outside the record
// and are ignored, giving 4 buffers of 2000 events. With size 8 the buffer count 3 is taken but
// the 7 is not. A count that is covered but zero means the default too.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceConfigTest,
                         ::testing::Values(ConfigCase{"SizeFourTakesBothDefaults", {4, 9, 9}, 4, 2000},
                                           ConfigCase{"SizeEightDefaultsTheEvents", {8, 3, 7}, 3, 2000},
                                           ConfigCase{"FullRecord", {12, 8, 500}, 8, 500},
                                           ConfigCase{"ZeroCountsTakeDefaults", {12, 0, 0}, 4, 2000},
                                           ConfigCase{"OneBufferOfThreeEvents", {12, 1, 3}, 1, 3}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DeviceTest, NullConfigTakesTheDefaults) {
  WqMDDeviceHandle handle = nullptr;
  ASSERT_EQ(WqMDDeviceOpen(&handle, nullptr), WQMD_OK);
  open_.push_back(handle);
  EXPECT_EQ(Internals(handle).ring.size, 4u);
  EXPECT_EQ(Internals(handle).eventsPerBuffer, 2000u);
}

// The missing place for the handle must be noticed before anything is acquired, since the caller
// would have no way to close what was opened.
TEST_F(DeviceTest, OpenWithoutAPlaceForTheHandleTakesNothing) {
  const WqMDDeviceConfig config{12, 0, 0};
  EXPECT_EQ(WqMDDeviceOpen(nullptr, &config), WQMD_ERR_BAD_PARAM);
  EXPECT_TRUE(Journal(WQSIM_SYSTEM_ALLOC).empty());
  EXPECT_EQ(WqSimOpenOutputs(), 0u);
}

TEST_F(DeviceTest, OpenStartsTheOneShotTimerAfterTenMilliseconds) {
  WqMDDeviceHandle handle = Open();
  const std::vector<WqSimCall> begin = Journal(WQSIM_TIME_BEGINPERIOD);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].arg0, 1u);
  const std::vector<WqSimCall> set = Journal(WQSIM_TIME_SETEVENT);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].arg0, 10u);  // delay
  EXPECT_EQ(set[0].arg1, 1u);   // resolution
  EXPECT_EQ(set[0].arg2, 0u);   // one-shot
  // The handle must keep the id returned for the event it has just set, because closing passes
  // that id to the timer kill.
  EXPECT_EQ(Internals(handle).timer.id.load(), set[0].result);
  const std::vector<WqSimCall> opened = Journal(WQSIM_MIDI_OPEN);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].arg0, platform::kMidiMapper);
}

TEST_F(DeviceTest, TimerResolutionIsTheMinimumPeriodButAtLeastOne) {
  for (uint32_t minimum : {0u, 1u, 5u}) {
    // Restarts the simulation in each pass so that the first journal entry read below belongs to
    // this pass. Without it the pass with minimum 5 would still read the period 1 of the first
    // pass.
    WqSimActivate();
    WqSimSetTimerMinPeriod(minimum);
    WqMDDeviceHandle handle = Open();
    const uint32_t expected = std::max(minimum, 1u);
    EXPECT_EQ(Internals(handle).timer.period, expected) << "minimum period " << minimum;
    EXPECT_EQ(Journal(WQSIM_TIME_BEGINPERIOD).at(0).arg0, expected);
    EXPECT_EQ(Close(handle), WQMD_OK);
    // The period has to be ended with the value it was begun with, which is why the handle stores
    // it: a minimum of 0 begins and ends 1, a minimum of 5 begins and ends 5.
    EXPECT_EQ(Journal(WQSIM_TIME_ENDPERIOD).at(0).arg0, expected);
  }
}

// A fault to arrange before the open and the status the open must answer with.
struct OpenFailure {
  std::string name;
  std::function<void()> arrange;
  uint32_t status;
};

class DeviceOpenFailureTest : public DeviceTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(DeviceOpenFailureTest, ReportsAndLeavesNothingBehind) {
  GetParam().arrange();
  const WqMDDeviceConfig config{12, 2, 10};
  uint32_t stale = 0;
  // Starts as a non-null address, so the null found after the failed open proves that the call
  // cleared it and not merely that it was never written.
  WqMDDeviceHandle handle = reinterpret_cast<WqMDDeviceHandle>(&stale);
  EXPECT_EQ(WqMDDeviceOpen(&handle, &config), GetParam().status);
  EXPECT_EQ(handle, nullptr);
  // TearDown checks blocks, outputs, timers and the timer period.
}

// The failures fall at different depths of the open, so each needs more undone than the one
// before. A refused mapper open is turned into the library's own status whatever the driver's
// code, here 4, whereas the timer's 97 is passed on unchanged. A timer event has no error code,
// only an id of 0, and that becomes WQMD_ERR_MM_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceOpenFailureTest,
    ::testing::Values(OpenFailure{"NoOutputDevice", [] { WqSimSetDevices(0, 0x3, nullptr); }, WQMD_ERR_NO_DEVICE},
                      OpenFailure{"MapperCapsUnreadable", [] { WqSimSetCapsFailure(platform::kMidiMapper, 1); }, WQMD_ERR_NO_DEVICE},
                      OpenFailure{"MapperDoesNotOpen", [] { WqSimFail(WQSIM_MIDI_OPEN, 1, 4); }, WQMD_ERR_OPEN_FAILED},
                      OpenFailure{"TimerCapsUnreadable", [] { WqSimFail(WQSIM_TIME_GETDEVCAPS, 1, 97); }, 97u},
                      OpenFailure{"PeriodRefused", [] { WqSimFail(WQSIM_TIME_BEGINPERIOD, 1, 97); }, 97u},
                      OpenFailure{"NoTimerEvent", [] { WqSimFail(WQSIM_TIME_SETEVENT, 1, 0); }, WQMD_ERR_MM_FAILED}),
    [](const auto& info) { return info.param.name; });

// Fails the first allocation, then the second and so on, until an open gets through because the
// failure lies beyond its last allocation. That way each point at which memory can run out is
// visited without naming it.
TEST_F(DeviceTest, EveryAllocationFailureIsReportedAndReleased) {
  // The handle, the buffer array and three event arrays.
  const WqMDDeviceConfig config{12, 3, 100};
  uint32_t failing = 0;
  for (;; ++failing) {
    WqSimFailAlloc(failing, 1);
    WqMDDeviceHandle handle = nullptr;
    const uint32_t status = WqMDDeviceOpen(&handle, &config);
    // Disarmed straight after the open, so that a failure the open did not reach can't hit a later
    // allocation.
    WqSimFailAlloc(0, 0);
    if (status == WQMD_OK) {
      EXPECT_EQ(Close(handle), WQMD_OK);
      break;
    }
    EXPECT_EQ(status, WQMD_ERR_NO_MEMORY) << "allocation " << failing;
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(WqSimLiveAllocations(), liveBefore_) << "allocation " << failing;
    // Ends the loop if the open never succeeds; without this bound such a fault would hang the
    // test.
    ASSERT_LT(failing, 10u);
  }
  // One handle, one buffer array and three event arrays make five, so the indexes 0 to 4 fail and
  // index 5 is the first to succeed. A change in how many blocks the open takes shows up here.
  EXPECT_EQ(failing, 5u);
}

TEST_F(DeviceTest, SizesBeyondThirtyTwoBitsAreRefusedBeforeAnyAllocation) {
  const uint32_t tooManyBuffers = static_cast<uint32_t>(UINT32_MAX / sizeof(DeviceBuffer) + 1);
  // The smallest count whose size in bytes no longer fits: with 12 bytes an event it is 357913942,
  // and 12 times that is 2^32 + 8. Cut to 32 bits the product would be 8, a tiny block for a huge
  // count.
  const uint32_t tooManyEvents = static_cast<uint32_t>(UINT32_MAX / sizeof(WqMDMidiEvent) + 1);
  for (const WqMDDeviceConfig& config :
       {WqMDDeviceConfig{12, tooManyBuffers, 1}, WqMDDeviceConfig{12, 1, tooManyEvents}, WqMDDeviceConfig{12, UINT32_MAX, UINT32_MAX}}) {
    WqMDDeviceHandle handle = nullptr;
    EXPECT_EQ(WqMDDeviceOpen(&handle, &config), WQMD_ERR_NO_MEMORY) << config.bufferCount << " x " << config.eventsPerBuffer;
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_TRUE(Journal(WQSIM_SYSTEM_ALLOC).empty());
  EXPECT_TRUE(Journal(WQSIM_MIDI_OPEN).empty());
}

// What the mapper and each device support, and the choice expected from it. The device is compared
// only when volume is supported at all.
struct VolumeCase {
  std::string name;
  uint32_t mapperSupport;
  std::vector<uint32_t> deviceSupport;
  int unreadableDevice;  // -1: none
  uint32_t supported;
  uint32_t device;
  uint32_t level;
};

class DeviceVolumeDeviceTest : public DeviceTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(DeviceVolumeDeviceTest, FollowsTheVolumeDeviceRule) {
  const VolumeCase& c = GetParam();
  WqSimSetDevices(static_cast<uint32_t>(c.deviceSupport.size()), c.mapperSupport, c.deviceSupport.data());
  if (c.unreadableDevice >= 0) WqSimSetCapsFailure(static_cast<uint32_t>(c.unreadableDevice), 1);
  WqMDDeviceHandle handle = Open();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Internals(handle).volume.supported, c.supported);
  EXPECT_EQ(Internals(handle).volume.level, c.level);
  if (c.supported) {
    EXPECT_EQ(Internals(handle).volume.device, c.device);
  }
}

// The mapper is kept unless a device offers more volume bits, and the first such device wins. In
// ScanStopsAtTheFirstBetter the mapper has none, device 1 has one bit and is taken with level 1,
// although device 2 would give level 2. Equal bits are not better, so 0x1 against 0x1 stays with
// the mapper. A device that can't be read is passed over and the scan goes on.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceVolumeDeviceTest,
                         ::testing::Values(VolumeCase{"MapperWithBothBits", 0x3, {0x3}, -1, 1, platform::kMidiMapper, 2},
                                           VolumeCase{"DeviceWithMoreBitsThanMapper", 0x1, {0x1, 0x3}, -1, 1, 1, 2},
                                           VolumeCase{"NoDeviceBetterThanMapper", 0x1, {0x1, 0x1}, -1, 1, platform::kMidiMapper, 1},
                                           VolumeCase{"ScanStopsAtTheFirstBetter", 0x0, {0x0, 0x1, 0x3}, -1, 1, 1, 1},
                                           VolumeCase{"UnreadableDeviceIsSkipped", 0x1, {0x3, 0x3}, 0, 1, 1, 2},
                                           VolumeCase{"NoVolumeAnywhere", 0x0, {0x0, 0x0}, -1, 0, 0, 0}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DeviceTest, VolumeIsReadAndSetOnTheVolumeDevice) {
  const uint32_t support[2] = {0x1, 0x3};
  WqSimSetDevices(2, 0x1, support);  // device 1 is the volume device, both sides
  // Both sides share one 32-bit value, left in the low half and right in the high half, so this
  // must read back as left 0x5678 and right 0x1234. Setting 0x1111 and 0x2222 must pack to
  // 0x22221111 in the same way.
  WqSimSetVolumeValue(1, 0x12345678);
  WqMDDeviceHandle handle = Open();
  WqMDVolumeLevels levels{};
  ASSERT_EQ(WqMDDeviceGetVolume(handle, &levels), WQMD_OK);
  EXPECT_EQ(levels.left, 0x5678u);
  EXPECT_EQ(levels.right, 0x1234u);

  const WqMDVolumeLevels set{0x1111, 0x2222};
  ASSERT_EQ(WqMDDeviceSetVolume(handle, &set), WQMD_OK);
  EXPECT_EQ(WqSimVolumeValue(1), 0x22221111u);
  EXPECT_EQ(Journal(WQSIM_MIDI_SETVOLUME).at(0).arg0, 1u);
}

// The only device has no more bits than the mapper, so the mapper is used. With one volume for
// both sides the high half, 0x1234, must be ignored and the low half reported twice.
TEST_F(DeviceTest, SingleSidedVolumeReportsLeftOnBothSides) {
  const uint32_t support[1] = {0x1};
  WqSimSetDevices(1, 0x1, support);
  WqSimSetVolumeValue(platform::kMidiMapper, 0x12345678);
  WqMDDeviceHandle handle = Open();
  WqMDVolumeLevels levels{};
  ASSERT_EQ(WqMDDeviceGetVolume(handle, &levels), WQMD_OK);
  EXPECT_EQ(levels.left, 0x5678u);
  EXPECT_EQ(levels.right, 0x5678u);
}

TEST_F(DeviceTest, VolumeFailuresGiveMmFailedAndTheMiddleLevel) {
  const uint32_t none[1] = {0x0};
  WqSimSetDevices(1, 0x0, none);
  // Without a volume device both calls must fail before they reach the platform, which the empty
  // journals show. The levels still get 32768, half of the 16-bit range, so a host that ignores
  // the status reads something usable.
  WqMDDeviceHandle unsupported = Open();
  WqMDVolumeLevels levels{1, 1};
  EXPECT_EQ(WqMDDeviceGetVolume(unsupported, &levels), WQMD_ERR_MM_FAILED);
  EXPECT_EQ(levels.left, 32768u);
  EXPECT_EQ(levels.right, 32768u);
  EXPECT_EQ(WqMDDeviceSetVolume(unsupported, &levels), WQMD_ERR_MM_FAILED);
  EXPECT_TRUE(Journal(WQSIM_MIDI_GETVOLUME).empty());
  EXPECT_TRUE(Journal(WQSIM_MIDI_SETVOLUME).empty());

  // The volume device is chosen at the open, so the changed support needs a second handle. This
  // one does reach the platform, and each call there is made to fail once.
  WqSimSetDevices(1, 0x3, none);
  WqMDDeviceHandle supported = Open();
  WqSimFail(WQSIM_MIDI_GETVOLUME, 1, 2);
  WqSimFail(WQSIM_MIDI_SETVOLUME, 1, 2);
  // Set back to 1 because the earlier call left 32768 here, which would hide a call that writes
  // nothing.
  levels = {1, 1};
  EXPECT_EQ(WqMDDeviceGetVolume(supported, &levels), WQMD_ERR_MM_FAILED);
  EXPECT_EQ(levels.left, 32768u);
  EXPECT_EQ(levels.right, 32768u);
  EXPECT_EQ(WqMDDeviceSetVolume(supported, &levels), WQMD_ERR_MM_FAILED);
  EXPECT_EQ(WqMDDeviceGetVolume(supported, nullptr), WQMD_ERR_BAD_PARAM);
  EXPECT_EQ(WqMDDeviceSetVolume(supported, nullptr), WQMD_ERR_BAD_PARAM);
}

// Outputs are given values other than the expected ones first, since a refused call must still
// write them: the middle level for the volume, 0 for the played time and for the events taken.
TEST_F(DeviceTest, NullHandleIsNotStartedEverywhere) {
  WqMDVolumeLevels levels{1, 1};
  EXPECT_EQ(WqMDDeviceGetVolume(nullptr, &levels), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(levels.left, 32768u);
  EXPECT_EQ(levels.right, 32768u);
  EXPECT_EQ(WqMDDeviceSetVolume(nullptr, &levels), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(WqMDDeviceClose(nullptr), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(WqMDDeviceStartPlay(nullptr), WQMD_ERR_NOT_STARTED);
  uint32_t played = 7;
  EXPECT_EQ(WqMDDeviceStopPlay(nullptr, &played), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(played, 0u);
  const WqMDMidiEvent event{0, 1, NoteOn(1)};
  uint32_t taken = 7;
  EXPECT_EQ(WqMDDeviceInput(nullptr, &event, 1, 100, &taken), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(taken, 0u);
  WqMDDeviceReport report{16, 7, 7, 7};
  EXPECT_EQ(WqMDDeviceGetReport(nullptr, &report), WQMD_ERR_NOT_STARTED);
}

TEST_F(DeviceTest, CloseKillsThePendingTickAndReleasesEverything) {
  WqMDDeviceHandle handle = Open();
  // The idle ticks come at 10, 110 and 210, so the timer now pending was set by a tick and is due
  // at 310. Close must kill that one and not the first, whose id the open stored.
  WqSimAdvance(250);  // a few idle ticks
  const uint32_t pending = Internals(handle).timer.id.load();
  ASSERT_NE(pending, 0u);
  ASSERT_EQ(WqSimActiveTimers(), 1u);
  EXPECT_EQ(Close(handle), WQMD_OK);
  const std::vector<WqSimCall> killed = Journal(WQSIM_TIME_KILLEVENT);
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_EQ(killed[0].arg0, pending);
  EXPECT_EQ(Journal(WQSIM_MIDI_RESET).size(), 1u);
  EXPECT_EQ(Journal(WQSIM_MIDI_CLOSE).size(), 1u);
  const uint32_t calls = WqSimCallCount();
  // Runs well past 310, when the killed timer would have fired into the released handle.
  WqSimAdvance(500);
  EXPECT_TRUE(Journal(WQSIM_TIMER_FIRE, calls).empty());
}

TEST_F(DeviceTest, CloseWhoseResetOrCloseFailsStillReleasesTheHandle) {
  for (uint32_t op : {WQSIM_MIDI_RESET, WQSIM_MIDI_CLOSE}) {
    WqMDDeviceHandle handle = Open();
    WqSimFail(op, 1, 5);
    // Either failure gives the same status, and the handle is gone even so. The fixture's Close
    // has already taken it out of open_, so TearDown won't close it a second time.
    EXPECT_EQ(Close(handle), WQMD_ERR_RESET_FAILED) << op;
    EXPECT_EQ(WqSimLiveAllocations(), liveBefore_);
    EXPECT_EQ(WqSimActiveTimers(), 0u);
    WqSimFail(op, 0, 0);
  }
  // TearDown expects no open outputs, so the simulation is started afresh to drop that one.
  WqSimActivate();  // the simulated output whose close was refused stays open
}

}  // namespace
}  // namespace wqmd::test
