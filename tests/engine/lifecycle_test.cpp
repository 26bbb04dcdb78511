// The engine's lifecycle on the simulated platform: the load's own start,
// host pairs on top of it, unwinding of a failed start-up and the sticky
// failure of the engine record.
#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"
#include "wqmd.h"
#include "wqmd_sim.h"

namespace wqmd {
namespace {

// Each shutdown takes back one start, so an engine with a count of 3 needs three rounds before the
// pointer becomes null. Without an engine the loop does nothing.
void NoEngine() {
  while (engine != nullptr) WqMDShutDown();
}

// Searches the simulator's call log for a system allocation that returned 0. This tells a start-up
// that met the planned refusal from one that made too few allocations to reach it.
bool AllocationWasRefused() {
  std::vector<WqSimCall> calls(WqSimCallCount());
  WqSimCalls(0, calls.data(), static_cast<uint32_t>(calls.size()));
  for (const WqSimCall& call : calls) {
    if (call.op == WQSIM_SYSTEM_ALLOC && call.result == 0) return true;
  }
  return false;
}

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WqSimActivate();
    NoEngine();
    // Only a refused engine record sets this, and it outlives the start-up that failed. Left set,
    // it would make the first start-up of the next test fail.
    startupFailure = 0;
    // The baseline is taken after any earlier engine is gone, so TearDown counts only what the
    // test itself left allocated.
    liveWithoutEngine_ = WqSimLiveAllocations();
  }
  void TearDown() override {
    NoEngine();
    startupFailure = 0;
    EXPECT_EQ(WqSimLiveAllocations(), liveWithoutEngine_);
    EXPECT_EQ(WqSimOpenOutputs(), 0u);
    EXPECT_EQ(WqSimActiveTimers(), 0u);
  }

  uint32_t liveWithoutEngine_ = 0;
};

TEST_F(LifecycleTest, HostPairsStackOnTheLoadsOwnStart) {
  WqSimProcessAttach();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->refCount, 1u);
  EXPECT_EQ(WqMDStartUp(), WQMD_OK);
  EXPECT_EQ(engine->refCount, 2u);
  // The count goes from 2 back to 1, the load's own start, so the engine stays and settings can
  // still be changed.
  EXPECT_EQ(WqMDShutDown(), WQMD_OK);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(WqMDSet("MaxBacklog", "1"), WQMD_OK);

  WqSimProcessDetach();
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(WqMDSet("MaxBacklog", "1"), WQMD_ERR_NOT_STARTED);
  EXPECT_EQ(WqSimLiveAllocations(), liveWithoutEngine_);
}

TEST_F(LifecycleTest, StartUpBuildsTheRecordWithItsDefaults) {
  ASSERT_EQ(WqMDStartUp(), WQMD_OK);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->streams.lastId, 0u);
  EXPECT_NE(engine->work.data, nullptr);
  EXPECT_EQ(engine->work.size, kWorkBufferSize);
  EXPECT_NE(engine->streams.records, nullptr);
  EXPECT_EQ(engine->allocTable.slotCount, kAllocSlotCount);
  EXPECT_EQ(engine->allocTable.blocksInUse, 2u);  // the work buffer and the stream table
  EXPECT_EQ(engine->settings.MaxBacklog, 7000u);
  EXPECT_EQ(engine->settings.OriginalBacklog, 4500u);
  EXPECT_EQ(engine->settings.BreakBacklog, 6000u);
  EXPECT_EQ(engine->settings.testOutputOn, 0u);
  EXPECT_EQ(engine->player.deviceHolder, 0u);
  EXPECT_EQ(engine->player.readerOpen, 0u);
}

TEST_F(LifecycleTest, ShutDownWithoutAStartTearsTheEngineDownAndARestartIsFresh) {
  WqSimSetProfileString("VORSKv10", "MaxBacklog", "8000");
  WqSimProcessAttach();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->settings.MaxBacklog, 8000u);
  uint32_t id = 0;
  ASSERT_EQ(WqMDOpen(&id), WQMD_OK);
  ASSERT_EQ(WqMDOpen(&id), WQMD_OK);
  EXPECT_EQ(id, 2u);

  // The load holds the only count, so this unpaired shutdown takes it to 0 while two streams are
  // open. Their memory has to go with the engine for the baseline to be met.
  EXPECT_EQ(WqMDShutDown(), WQMD_OK);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(WqSimLiveAllocations(), liveWithoutEngine_);
  id = 77;
  EXPECT_EQ(WqMDOpen(&id), WQMD_ERR_NOT_STARTED);
  // The log is emptied first, so that a count of 0 afterwards shows that a heartbeat without an
  // engine makes no logged platform call.
  WqSimClearCalls();
  WqMDHeartbeat();
  EXPECT_EQ(WqSimCallCount(), 0u);
  EXPECT_EQ(WqMDShutDown(), WQMD_OK);

  ASSERT_EQ(WqMDStartUp(), WQMD_OK);
  EXPECT_EQ(engine->settings.MaxBacklog, 7000u);  // the profile is read at load only
  ASSERT_EQ(WqMDOpen(&id), WQMD_OK);
  EXPECT_EQ(id, 1u);
}

// Moves one refusal through the whole start-up: round 0 refuses the first allocation, round 3 lets
// three pass and refuses the fourth. The loop ends with the first round in which nothing was
// refused.
TEST_F(LifecycleTest, EachRefusedAllocationOfStartUpIsUnwoundCompletely) {
  uint32_t refusals = 0;
  for (uint32_t skip = 0; skip < 50; ++skip) {
    SCOPED_TRACE("allocation " + std::to_string(skip) + " refused");
    NoEngine();
    startupFailure = 0;
    WqSimActivate();
    WqSimFailAlloc(skip, 1);
    uint32_t status = WqMDStartUp();
    // The status alone can't end the loop, because a start-up whose player lost its output also
    // returns WQMD_OK.
    if (!AllocationWasRefused()) {
      EXPECT_EQ(status, WQMD_OK);
      break;
    }
    ++refusals;
    // The first allocation is the engine record, the one whose refusal is remembered in
    // startupFailure.
    if (skip == 0) {
      EXPECT_EQ(status, WQMD_ERR_NO_MEMORY);
      EXPECT_EQ(startupFailure, WQMD_ERR_NO_MEMORY);
    } else if (status == WQMD_OK) {
      // Only the player may start without its output; nothing else is optional.
      ASSERT_NE(engine, nullptr);
      EXPECT_EQ(engine->player.output, nullptr);
      // Ends the engine that did start, so that the two checks after the branches hold here as
      // well.
      WqMDShutDown();
    } else {
      EXPECT_EQ(status, WQMD_ERR_NO_MEMORY);
      EXPECT_EQ(startupFailure, 0u);
    }
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(WqSimLiveAllocations(), liveWithoutEngine_);
  }
  // The record, the slot array, the output, the stream table and the work
  // buffer at least.
  EXPECT_GE(refusals, 5u);
}

TEST_F(LifecycleTest, RefusedWorkBufferFailsStartUpWithoutStickiness) {
  // The refusal is picked by size, so the test doesn't depend on where in start-up the work buffer
  // is allocated.
  WqSimFailAllocSize(kWorkBufferSize, 1);
  EXPECT_EQ(WqMDStartUp(), WQMD_ERR_NO_MEMORY);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(WqSimLiveAllocations(), liveWithoutEngine_);
  EXPECT_EQ(WqMDStartUp(), WQMD_OK);
}

TEST_F(LifecycleTest, RefusedEngineRecordMakesEveryLaterStartUpFail) {
  WqSimFailAlloc(0, 1);
  // Just one allocation is refused. The first call reports the cause itself, and the later ones
  // fail on the remembered failure although memory is available again.
  EXPECT_EQ(WqMDStartUp(), WQMD_ERR_NO_MEMORY);
  EXPECT_EQ(WqMDStartUp(), WQMD_ERR_STARTUP_FAILED);
  EXPECT_EQ(WqMDStartUp(), WQMD_ERR_STARTUP_FAILED);
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(WqMDShutDown(), WQMD_OK);

  // At load the same failure leaves the library loaded but never started;
  // the profile settings are lost.
  WqSimSetProfileString("VORSKv10", "MaxBacklog", "8000");
  WqSimFailAlloc(0, 1);
  WqSimProcessAttach();
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(WqMDStartUp(), WQMD_ERR_STARTUP_FAILED);
  EXPECT_EQ(WqMDSet("MaxBacklog", "1"), WQMD_ERR_NOT_STARTED);

  // A fresh load clears it.
  WqSimProcessAttach();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->settings.MaxBacklog, 8000u);
}

TEST_F(LifecycleTest, FreshLoadTearsDownAnEngineWithAnyCount) {
  WqSimProcessAttach();
  WqMDStartUp();
  WqMDStartUp();
  EXPECT_EQ(engine->refCount, 3u);
  // A second load replaces the engine instead of raising its count to 4, which is why a single
  // shutdown is enough below.
  WqSimProcessAttach();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->refCount, 1u);
  WqMDShutDown();
  EXPECT_EQ(WqSimLiveAllocations(), liveWithoutEngine_);
}

// Missing devices fail neither the start-up nor the opening of a stream. The error comes when the
// stream is asked to play.
TEST_F(LifecycleTest, MachineWithoutMidiOutputStillStarts) {
  WqSimSetDevices(0, 0, nullptr);
  EXPECT_EQ(WqMDStartUp(), WQMD_OK);
  EXPECT_NE(engine, nullptr);
  uint32_t id = 0;
  ASSERT_EQ(WqMDOpen(&id), WQMD_OK);
  EXPECT_EQ(WqMDStartPlay(id, 0), WQMD_ERR_NO_OUTPUT);
}

}  // namespace
}  // namespace wqmd
