// Tracked memory on a private table, over the simulated platform.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/memory.h"
#include "wqmd_sim.h"

namespace wqmd {
namespace {

// Copies the simulator's whole call log and counts the entries for system allocations. The log
// runs from the last WqSimClearCalls, so a test clears it just before the calls it wants to count.
uint32_t SystemAllocCalls() {
  std::vector<WqSimCall> calls(WqSimCallCount());
  WqSimCalls(0, calls.data(), static_cast<uint32_t>(calls.size()));
  uint32_t count = 0;
  for (const WqSimCall& call : calls) count += call.op == WQSIM_SYSTEM_ALLOC;
  return count;
}

// Gives each test a table of its own. The live count is taken before AllocTableInit, so the slot
// array itself is part of what must be gone at the end.
class TrackedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WqSimActivate();
    liveBefore_ = WqSimLiveAllocations();
    std::memset(static_cast<void*>(&table_), 0xA5, sizeof table_);  // the table must not rely on a cleared record
    ASSERT_EQ(AllocTableInit(&table_), WQMD_OK);
  }
  // The release also frees blocks that a test left in the table, such as the full set in the
  // full-table test. It may follow a release made by the test itself, since a second one does
  // nothing.
  void TearDown() override {
    AllocTableRelease(&table_);
    EXPECT_EQ(WqSimLiveAllocations(), liveBefore_);
  }

  const AllocTable& Table() const { return table_; }

  AllocTable table_;
  uint32_t liveBefore_ = 0;
};

TEST_F(TrackedMemoryTest, InitSetsTheHeaderAndClearsTheSlots) {
  EXPECT_EQ(Table().slotCount, kAllocSlotCount);
  ASSERT_NE(Table().slots, nullptr);
  EXPECT_EQ(Table().bytesInUse, 0u);
  EXPECT_EQ(Table().blocksInUse, 0u);
  EXPECT_EQ(Table().peakBytes, 0u);
  EXPECT_EQ(Table().peakBlocks, 0u);
  for (uint32_t i = 0; i < kAllocSlotCount; ++i) EXPECT_EQ(Table().slots[i].pointer, nullptr);
}

TEST(TrackedMemoryInit, RefusedSlotArrayLeavesTheHeaderZero) {
  WqSimActivate();
  AllocTable context;
  std::memset(static_cast<void*>(&context), 0xA5, sizeof context);
  // Refuses the next system allocation, which is the one for the slot array.
  WqSimFailAlloc(0, 1);
  EXPECT_EQ(AllocTableInit(&context), WQMD_ERR_NO_MEMORY);
  EXPECT_EQ(context.slots, nullptr);
  EXPECT_EQ(context.slotCount, 0u);
  EXPECT_EQ(context.bytesInUse, 0u);
  EXPECT_EQ(context.peakBlocks, 0u);
  // After a failed init the table has no slots, so a tracked request gets null instead of reaching
  // through the null array.
  EXPECT_EQ(TrackedAlloc(&context, 16), nullptr);
}

// The slot is looked for before the system is asked. In the other order a full table would leave a
// system block that no slot records.
TEST_F(TrackedMemoryTest, FullTableRefusesWithoutAskingTheSystemAndReusesAFreedSlot) {
  std::vector<void*> blocks;
  for (uint32_t i = 0; i < kAllocSlotCount; ++i) {
    blocks.push_back(TrackedAlloc(&table_, 8));
    ASSERT_NE(blocks.back(), nullptr);
  }
  WqSimClearCalls();
  EXPECT_EQ(TrackedAlloc(&table_, 8), nullptr);
  EXPECT_EQ(SystemAllocCalls(), 0u);
  EXPECT_EQ(Table().blocksInUse, kAllocSlotCount);

  // Filling an empty table takes the slots in order, so blocks[57] sits in slot 57. Once freed it
  // is the only free slot, and the next block must land there.
  TrackedFree(&table_, blocks[57]);
  void* again = TrackedAlloc(&table_, 8);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Table().slots[57].pointer, again);
}

TEST_F(TrackedMemoryTest, UnknownPointersAreNeverReleased) {
  void* tracked = TrackedAlloc(&table_, 100);
  void* untracked = SystemAlloc(100);
  // Counts both blocks as live, so the last check expects two fewer: one released directly, one
  // through the table.
  uint32_t live = WqSimLiveAllocations();
  TrackedFree(&table_, untracked);
  TrackedFree(&table_, nullptr);
  EXPECT_EQ(WqSimLiveAllocations(), live);
  EXPECT_EQ(Table().bytesInUse, 100u);
  EXPECT_EQ(Table().blocksInUse, 1u);
  SystemFree(untracked);
  TrackedFree(&table_, tracked);
  TrackedFree(&table_, tracked);  // a second free finds nothing
  EXPECT_EQ(Table().blocksInUse, 0u);
  EXPECT_EQ(WqSimLiveAllocations(), live - 2);
}

// A request for 10 bytes asks the system for 32, while the slot and bytesInUse keep 10. The
// counter must rise and fall by the same figure, or it would drift with each small block.
TEST_F(TrackedMemoryTest, SmallRequestIsRaisedForTheSystemButCountedAsAsked) {
  WqSimClearCalls();
  void* block = TrackedAlloc(&table_, 10);
  ASSERT_NE(block, nullptr);
  WqSimCall call{};
  ASSERT_EQ(WqSimCalls(0, &call, 1), 1u);
  EXPECT_EQ(call.op, static_cast<uint32_t>(WQSIM_SYSTEM_ALLOC));
  EXPECT_EQ(call.arg0, 32u);
  std::memset(block, 0x5A, 32);  // the whole raised block is usable
  EXPECT_EQ(Table().bytesInUse, 10u);
  EXPECT_EQ(Table().slots[0].size, 10u);
}

TEST_F(TrackedMemoryTest, CountersReturnAfterFreesInEitherOrderAndPeaksStay) {
  // Stays allocated through both rounds, so the counters must come back to 7 bytes and 1 block; a
  // counter merely reset to 0 would show.
  void* base = TrackedAlloc(&table_, 7);
  for (bool largeFirst : {false, true}) {
    void* small = TrackedAlloc(&table_, 1024);
    void* large = TrackedAlloc(&table_, 40000);
    EXPECT_EQ(Table().bytesInUse, 7u + 1024 + 40000);
    TrackedFree(&table_, largeFirst ? large : small);
    TrackedFree(&table_, largeFirst ? small : large);
    EXPECT_EQ(Table().bytesInUse, 7u);
    EXPECT_EQ(Table().blocksInUse, 1u);
    // Both rounds reach 7 + 1024 + 40000 = 41031 bytes in three blocks, so the peaks hold the same
    // values after either order of frees.
    EXPECT_EQ(Table().peakBytes, 7u + 1024 + 40000);
    EXPECT_EQ(Table().peakBlocks, 3u);
  }
  TrackedFree(&table_, base);
}

TEST_F(TrackedMemoryTest, RefusedSystemMemoryLeavesTheSlotFree) {
  WqSimFailAllocSize(40000, 1);
  EXPECT_EQ(TrackedAlloc(&table_, 40000), nullptr);
  EXPECT_EQ(Table().blocksInUse, 0u);
  EXPECT_EQ(Table().bytesInUse, 0u);
  void* block = TrackedAlloc(&table_, 40000);
  // The block lands in slot 0, which shows that the refused request did not keep that slot.
  EXPECT_EQ(Table().slots[0].pointer, block);
}

TEST_F(TrackedMemoryTest, ReleaseFreesEveryLiveBlockOnceAndTwiceDoesNothing) {
  for (int i = 0; i < 5; ++i) ASSERT_NE(TrackedAlloc(&table_, 640), nullptr);
  // One block is freed beforehand, so the release has to skip an empty slot between live ones.
  TrackedFree(&table_, Table().slots[2].pointer);
  AllocTableRelease(&table_);
  EXPECT_EQ(WqSimLiveAllocations(), liveBefore_);
  EXPECT_EQ(Table().slots, nullptr);
  EXPECT_EQ(Table().bytesInUse, 0u);
  EXPECT_EQ(Table().blocksInUse, 0u);
  WqSimClearCalls();
  AllocTableRelease(&table_);
  // The second release makes no platform call at all, so it cannot free the slot array again.
  EXPECT_EQ(WqSimCallCount(), 0u);
  EXPECT_EQ(TrackedAlloc(&table_, 8), nullptr);
}

}  // namespace
}  // namespace wqmd
