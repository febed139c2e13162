#include "framework/core/pipeline/worker_array.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/core/pipeline/pool_errors.h"
#include "platform/runtime/virtual_clock.h"
#include "tests/testing/matchers.h"

namespace qx::pipeline::detail {
namespace {

using qx::testing::ErrorIs;
using qx::testing::IsOk;
using std::chrono::seconds;

// Workers whose recycle times are 1 s apart, starting at the clock's now.
struct Fixture {
  runtime::VirtualClock clock;
  std::vector<std::unique_ptr<Worker>> workers;
  Worker* Add() {
    workers.push_back(std::make_unique<Worker>(1));
    workers.back()->recycle_time = runtime::Now();
    clock.Advance(seconds(1));
    return workers.back().get();
  }
  bool Stopped(Worker* w) {
    Result<std::optional<Task>> got = w->tasks.TryRecv();
    return got && !got->has_value();
  }
};

TEST(WorkerStackTest, DetachesNewestAndExpiresOldestFirst) {
  Fixture f;
  WorkerStack stack;
  EXPECT_EQ(stack.Detach(), nullptr);
  EXPECT_TRUE(stack.RetrieveExpiry(seconds(1)).empty());
  Worker* a = f.Add();
  Worker* b = f.Add();
  Worker* c = f.Add();  // now = c + 1 s
  for (Worker* w : {a, b, c}) ASSERT_THAT(stack.Insert(w), IsOk());
  // Idle for 2 s or more: a (3 s) and b (2 s), not c (1 s).
  EXPECT_THAT(stack.RetrieveExpiry(seconds(2)), ::testing::ElementsAre(a, b));
  EXPECT_EQ(stack.Len(), 1u);
  EXPECT_EQ(stack.Detach(), c);
  EXPECT_TRUE(stack.IsEmpty());

  ASSERT_THAT(stack.Insert(a), IsOk());
  stack.Reset();
  EXPECT_TRUE(stack.IsEmpty());
  EXPECT_TRUE(f.Stopped(a));
}

TEST(LoopQueueTest, ThreeSlotsRefuseTheFourthAndWrapAround) {
  Fixture f;
  LoopQueue q(3);
  Worker* w[5];
  for (Worker*& x : w) x = f.Add();
  for (int i = 0; i < 3; i++) ASSERT_THAT(q.Insert(w[i]), IsOk());
  EXPECT_EQ(q.Len(), 3u);
  EXPECT_THAT(q.Insert(w[3]), ErrorIs(kErrQueueIsFull));
  EXPECT_EQ(kErrQueueIsFull.Message(), "the queue is full");

  // Take two, add two: the ring now holds w2, w3, w4 with head at slot 2.
  EXPECT_EQ(q.Detach(), w[0]);
  EXPECT_EQ(q.Detach(), w[1]);
  ASSERT_THAT(q.Insert(w[3]), IsOk());
  ASSERT_THAT(q.Insert(w[4]), IsOk());
  EXPECT_EQ(q.Len(), 3u);
  // now = w4 + 1 s: w2 idle 3 s, w3 2 s, w4 1 s. The expired run crosses the ring's end.
  EXPECT_THAT(q.RetrieveExpiry(seconds(2)), ::testing::ElementsAre(w[2], w[3]));
  EXPECT_EQ(q.Len(), 1u);
  EXPECT_THAT(q.RetrieveExpiry(seconds(5)), ::testing::IsEmpty());
  EXPECT_THAT(q.RetrieveExpiry(seconds(1)), ::testing::ElementsAre(w[4]));
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.Detach(), nullptr);
}

TEST(LoopQueueTest, ExpiresAWholeFullRing) {
  Fixture f;
  LoopQueue q(2);
  Worker* a = f.Add();
  Worker* b = f.Add();
  ASSERT_THAT(q.Insert(a), IsOk());
  ASSERT_THAT(q.Insert(b), IsOk());
  EXPECT_THAT(q.RetrieveExpiry(seconds(1)), ::testing::ElementsAre(a, b));
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_THAT(q.Insert(a), IsOk());
}

TEST(LoopQueueTest, ResetStopsWorkersAndDropsTheRing) {
  Fixture f;
  LoopQueue empty(0);
  EXPECT_THAT(empty.Insert(f.Add()), ErrorIs(kErrQueueLengthIsZero));

  LoopQueue q(2);
  Worker* a = f.Add();
  ASSERT_THAT(q.Insert(a), IsOk());
  q.Reset();
  EXPECT_TRUE(f.Stopped(a));
  EXPECT_EQ(q.Len(), 0u);
  EXPECT_THAT(q.Insert(a), ErrorIs(kErrQueueLengthIsZero));
}

}  // namespace
}  // namespace qx::pipeline::detail
