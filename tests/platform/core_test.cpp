// The platform core that every back end runs on: the timer queue's order,
// ids, re-arming and removal, the handle table's generations, also with
// two threads opening at once, and the outputs of a driver that opens per
// handle.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/handle_table.h"
#include "platform/core/output_set.h"
#include "platform/core/timer_queue.h"

namespace wqmd::platform::core {
namespace {

void Nothing(uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}

// Takes every event due at now, as a back end's run loop does; answers the
// user values in the order they fired.
std::vector<uintptr_t> RunDue(TimerQueue& queue, uint64_t now) {
  std::vector<uintptr_t> fired;
  TimerEvent event{};
  while (queue.TakeDue(now, &event)) {
    fired.push_back(event.user);
    queue.Finished();
  }
  return fired;
}

TEST(TimerQueueTest, EarliestDueFirstThenCreationOrder) {
  TimerQueue queue;
  queue.Add(0, 10, kTimeOneShot, Nothing, 1);
  queue.Add(5, 5, kTimeOneShot, Nothing, 2);  // due at 10 too, created later
  queue.Add(0, 3, kTimeOneShot, Nothing, 3);
  uint64_t due = 0;
  ASSERT_TRUE(queue.NextDue(&due));
  EXPECT_EQ(due, 3u);
  EXPECT_EQ(RunDue(queue, 9), (std::vector<uintptr_t>{3}));
  EXPECT_EQ(RunDue(queue, 10), (std::vector<uintptr_t>{1, 2}));
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_FALSE(queue.NextDue(&due));
}

TEST(TimerQueueTest, PeriodicEventsStayOnTheirScheduleAndSkipMissedPeriods) {
  TimerQueue queue;
  queue.Add(0, 10, kTimePeriodic, Nothing, 7);
  EXPECT_EQ(RunDue(queue, 12).size(), 1u);  // late, but the next is due at 20
  uint64_t due = 0;
  ASSERT_TRUE(queue.NextDue(&due));
  EXPECT_EQ(due, 20u);
  // A stall of a second fires once, and the schedule stays on the grid.
  EXPECT_EQ(RunDue(queue, 1005).size(), 1u);
  ASSERT_TRUE(queue.NextDue(&due));
  EXPECT_EQ(due, 1010u);
  EXPECT_EQ(queue.Size(), 1u);
}

TEST(TimerQueueTest, IdsSkipZeroAndEveryIdInUse) {
  TimerQueue queue;
  const uint32_t first = queue.Add(0, 1, kTimeOneShot, Nothing, 0);
  EXPECT_NE(first, 0u);
  EXPECT_NE(queue.Add(0, 1, kTimeOneShot, Nothing, 0), first);
  EXPECT_TRUE(queue.Remove(first));
  EXPECT_FALSE(queue.Remove(first));
  EXPECT_FALSE(queue.Remove(0));

  // The running event keeps its id while its callback runs, though a
  // one-shot has left the queue.
  TimerQueue running;
  const uint32_t shot = running.Add(0, 1, kTimeOneShot, Nothing, 0);
  TimerEvent event{};
  ASSERT_TRUE(running.TakeDue(1, &event));
  EXPECT_EQ(event.id, shot);
  EXPECT_EQ(running.Running(), shot);
  EXPECT_EQ(running.Size(), 0u);
  running.Finished();
  EXPECT_EQ(running.Running(), 0u);
}

TEST(HandleTableTest, AClosedHandleStaysInvalidWhenItsSlotIsUsedAgain) {
  HandleTable<int, 2> table;
  const uint32_t a = table.Reserve();
  ASSERT_NE(a, table.kNone);
  const uint32_t first = table.Publish(a, 5);
  EXPECT_EQ(table.Find(first), 5);
  EXPECT_EQ(table.Release(first), 5);
  EXPECT_EQ(table.Release(first), 0);
  EXPECT_TRUE(table.Empty());

  const uint32_t again = table.Publish(table.Reserve(), 6);
  EXPECT_EQ(again & 0xFF, first & 0xFF);
  EXPECT_NE(again, first);
  EXPECT_EQ(table.Find(first), 0);
  EXPECT_EQ(table.Find(again), 6);

  // Full, then a cancelled reservation gives its slot back.
  const uint32_t b = table.Reserve();
  ASSERT_NE(b, table.kNone);
  EXPECT_EQ(table.Reserve(), table.kNone);
  table.Cancel(b);
  EXPECT_NE(table.Reserve(), table.kNone);
  for (uint32_t number : {0u, 0xFFu, 0xFFFFFFFFu, 3u}) EXPECT_FALSE(table.IsOpen(number)) << number;
}

TEST(HandleTableTest, TwoThreadsOpeningAndClosingNeverShareASlot) {
  HandleTable<uintptr_t, 16> table;
  std::vector<uint32_t> handles[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&table, &handles, t] {
      for (int round = 0; round < 200; ++round) {
        const uint32_t slot = table.Reserve();
        if (slot == table.kNone) continue;
        const uint32_t handle = table.Publish(slot, static_cast<uintptr_t>(t + 1));
        if (table.Find(handle) != static_cast<uintptr_t>(t + 1)) handles[t].push_back(0);
        if (round % 2 == 0) {
          table.Release(handle);
        } else {
          handles[t].push_back(handle);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint32_t> open(handles[0].begin(), handles[0].end());
  open.insert(handles[1].begin(), handles[1].end());
  EXPECT_EQ(open.count(0), 0u);
  EXPECT_EQ(open.size(), handles[0].size() + handles[1].size());
  EXPECT_EQ(open.size(), 16u);
  for (uint32_t handle : open) EXPECT_NE(table.Release(handle), 0u);
  EXPECT_TRUE(table.Empty());
}

// Devices of a system that answers for its own ids (0 and 1 are there),
// each open one a record of what it got.
struct DeviceLog {
  std::vector<std::string> calls;
  uint32_t opens = 0;
  bool closeFails = false;
};
DeviceLog deviceLog;
extern const MidiDriverOps kOwnDeviceOps;

class OwnDevice final : public MidiOutput {
 public:
  explicit OwnDevice(uint32_t id) : id_(id) {}
  const MidiDriverOps& Driver() const override { return kOwnDeviceOps; }
  std::string Name() const override { return "device " + std::to_string(id_); }
  MidiOutCaps Caps() const override { return MidiOutCaps{}; }
  uint32_t GetCaps(MidiOutCaps* caps) const override {
    *caps = MidiOutCaps{};
    caps->voices = id_;
    return id_ < 2 || id_ == kMidiMapper ? kMmSysErrNoError : kMmSysErrBadDeviceId;
  }
  uint32_t Open() override {
    if (id_ >= 2) return kMmSysErrBadDeviceId;
    open_ = ++deviceLog.opens;
    return Log("open");
  }
  uint32_t ShortMsg(uint32_t message) override { return Log("message " + std::to_string(message)); }
  uint32_t Reset() override { return Log("reset"); }
  uint32_t Close() override { return deviceLog.closeFails ? kMmSysErrAllocated : Log("close"); }
  uint32_t GetVolume(uint32_t* value) override {
    *value = open_ * 100 + id_;
    return kMmSysErrNoError;
  }
  uint32_t SetVolume(uint32_t) override { return Log("volume"); }

 private:
  uint32_t Log(const std::string& call) {
    deviceLog.calls.push_back(std::to_string(id_) + "." + std::to_string(open_) + " " + call);
    return kMmSysErrNoError;
  }
  const uint32_t id_;
  uint32_t open_ = 0;  // the how-manieth open this is, 0 while closed
};

std::unique_ptr<MidiOutput> OwnDeviceOf(uint32_t id) { return std::make_unique<OwnDevice>(id); }
void DiscoverOwnDevices(MidiOutputs* outputs, const void*) {
  for (uint32_t id = 0; id < 2; ++id) outputs->push_back(OwnDeviceOf(id));
}
int ResolveNothing(const std::string&, const MidiOutputs&, std::string*) { return -1; }

const MidiDriverOps kOwnDeviceOps{.discover = DiscoverOwnDevices,
                                  .resolve = ResolveNothing,
                                  .offer = nullptr,
                                  .lastError = nullptr,
                                  .getOption = nullptr,
                                  .checkOption = nullptr,
                                  .waitTail = nullptr,
                                  .device = OwnDeviceOf};
const MidiDriver kOwnDevices{.name = "own",
                             .address = AddressRule::kNone,
                             .form = nullptr,
                             .what = "own devices",
                             .preferredList = nullptr,
                             .onlyWhenChosen = false,
                             .automatic = false,
                             .options = nullptr,
                             .ops = &kOwnDeviceOps,
                             .open = OpenMode::kPerHandle};
const MidiDriver* const kOwnTable[] = {&kOwnDevices};

TEST(OutputSetTest, ADriverThatOpensPerHandleOpensADeviceForEveryHandle) {
  OutputSet set(MidiDriverTable{kOwnTable, 1}, nullptr, true);
  deviceLog = DeviceLog{};
  EXPECT_EQ(set.NumDevs(), 2u);
  // The system answers for every id, the mapper's included.
  MidiOutCaps caps{};
  EXPECT_EQ(set.DevCaps(kMidiMapper, &caps), kMmSysErrNoError);
  EXPECT_EQ(caps.voices, kMidiMapper);
  EXPECT_EQ(set.DevCaps(7, &caps), kMmSysErrBadDeviceId);
  MidiOutHandle bad = 9;
  EXPECT_EQ(set.Open(&bad, 7), kMmSysErrBadDeviceId);
  EXPECT_EQ(bad, 0u);

  // Two handles on one device: two opens, each handle its own.
  MidiOutHandle first = 0;
  MidiOutHandle second = 0;
  ASSERT_EQ(set.Open(&first, 0), kMmSysErrNoError);
  ASSERT_EQ(set.Open(&second, 0), kMmSysErrNoError);
  EXPECT_NE(first, second);
  EXPECT_EQ(set.ShortMsg(first, 0x90), kMmSysErrNoError);
  EXPECT_EQ(set.ShortMsg(second, 0x80), kMmSysErrNoError);
  uint32_t volume = 0;
  EXPECT_EQ(set.GetVolume(second, &volume), kMmSysErrNoError);
  EXPECT_EQ(volume, 200u);
  EXPECT_EQ(set.GetVolume(1, &volume), kMmSysErrNoError);
  EXPECT_EQ(volume, 1u) << "a device id reaches the device, open or not";

  // A close the system refuses leaves the handle open.
  deviceLog.closeFails = true;
  EXPECT_EQ(set.Close(first), kMmSysErrAllocated);
  EXPECT_EQ(set.Reset(first), kMmSysErrNoError);
  deviceLog.closeFails = false;
  EXPECT_EQ(set.Close(first), kMmSysErrNoError);
  EXPECT_EQ(set.Close(first), kMmSysErrInvalHandle);
  EXPECT_EQ(set.ShortMsg(first, 0x90), kMmSysErrInvalHandle);
  EXPECT_EQ(set.ShortMsg(second, 0x90), kMmSysErrNoError);
  EXPECT_EQ(set.Close(second), kMmSysErrNoError);
  EXPECT_EQ(deviceLog.calls, (std::vector<std::string>{"0.1 open", "0.2 open", "0.1 message 144", "0.2 message 128",
                                                        "0.1 reset", "0.1 close", "0.2 message 144", "0.2 close"}));
}

}  // namespace
}  // namespace wqmd::platform::core
