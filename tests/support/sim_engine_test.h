// A test fixture that gives every test a fresh load of the library on the
// simulated platform; at the end the engine must be gone and every block it
// took given back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/engine.h"
#include "wqmd_sim.h"

namespace wqmd::test {

class SimEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WqSimActivate();
    // The load handling may have built an engine on the simulation already;
    // count from a process without one.
    WqSimProcessAttach();
    WqSimProcessDetach();
    liveBefore_ = WqSimLiveAllocations();
    WqSimProcessAttach();
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    WqSimProcessDetach();
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(WqSimLiveAllocations(), liveBefore_);
  }

  uint32_t liveBefore_ = 0;
};

}  // namespace wqmd::test
