// The bound on costly work: a few at a time, a short line, the rest turned away at once.
#include "work_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace flink::backend {
namespace {

TEST(WorkGate, RunsAFewQueuesAFewAndTurnsTheRestAway) {
  WorkGate gate(1, 1);
  std::optional<WorkGate::Pass> first(gate.enter());
  ASSERT_TRUE(*first);
  std::atomic<bool> second_ran{false};
  std::thread waiter([&] {
    WorkGate::Pass second = gate.enter();
    second_ran = static_cast<bool>(second);
  });
  for (int i = 0; i < 10000 && gate.waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(gate.waiting(), 1);
  EXPECT_FALSE(gate.enter());
  first.reset();
  waiter.join();
  EXPECT_TRUE(second_ran);
  EXPECT_TRUE(gate.enter());
}

TEST(FailureCounter, LocksAtTheLimitUntilTheWindowPasses) {
  FailureCounter c(3, 60.0, 2);
  EXPECT_FALSE(c.failed("a", 0));
  EXPECT_FALSE(c.failed("a", 1));
  EXPECT_FALSE(c.locked("a", 2));
  EXPECT_TRUE(c.failed("a", 2));
  EXPECT_TRUE(c.locked("a", 60));
  EXPECT_FALSE(c.locked("a", 61));
  // A full table drops its oldest key, never grows.
  c.failed("b", 100);
  c.failed("c", 101);
  c.failed("d", 102);
  EXPECT_FALSE(c.locked("b", 103));
}

}  // namespace
}  // namespace flink::backend
