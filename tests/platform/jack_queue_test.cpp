// The queue between a JACK output's senders and its process callback: it
// keeps order across the wrap of its ring, refuses what does not fit, and
// hands every message over whole from one thread to another (also run
// under ThreadSanitizer).
#include <gtest/gtest.h>

#include <thread>

#include "platform/posix/jack_queue.h"

namespace wqmd::platform::posix {
namespace {

TEST(JackQueue, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
  JackQueue<4> queue;
  StampedMessage item;
  EXPECT_FALSE(queue.Peek(&item));
  uint32_t next = 0;
  uint32_t expected = 0;
  for (int round = 0; round < 3; ++round) {
    while (queue.Push({next, next * 10})) ++next;
    EXPECT_EQ(queue.Pushed() - queue.Taken(), 4u) << "full at four";
    for (int taken = 0; taken < 3; ++taken) {
      ASSERT_TRUE(queue.Peek(&item));
      EXPECT_EQ(item.message, expected);
      EXPECT_EQ(item.frame, expected * 10);
      ASSERT_TRUE(queue.Peek(&item)) << "a peek takes nothing";
      EXPECT_EQ(item.message, expected);
      queue.Pop();
      ++expected;
    }
  }
  EXPECT_EQ(queue.Pushed(), next);
  EXPECT_EQ(queue.Taken(), expected);
}

TEST(JackQueue, HandsEveryMessageOverToAnotherThread) {
  constexpr uint32_t kCount = 200000;
  JackQueue<64> queue;
  std::thread consumer([&queue] {
    StampedMessage item;
    for (uint32_t expected = 0; expected < kCount;) {
      if (!queue.Peek(&item)) {
        std::this_thread::yield();
        continue;
      }
      ASSERT_EQ(item.message, expected);
      ASSERT_EQ(item.frame, ~expected);
      queue.Pop();
      ++expected;
    }
  });
  for (uint32_t sent = 0; sent < kCount;) {
    if (queue.Push({sent, ~sent})) {
      ++sent;
    } else {
      std::this_thread::yield();
    }
  }
  consumer.join();
  EXPECT_EQ(queue.Taken(), kCount);
}

}  // namespace
}  // namespace wqmd::platform::posix
