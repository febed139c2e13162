#include "platform/runtime/per_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "platform/runtime/read_mostly_mutex.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/wait_group.h"

namespace qx::runtime {
namespace {

class PerProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProcessors(4); }
};

TEST_F(PerProcessorTest, TasksSeeTheirOwnProcessorsSlot) {
  EXPECT_EQ(ProcessorIndex(), -1);  // off the runtime's threads
  PerProcessor<std::atomic<int>> hits;
  std::set<int> seen;
  std::mutex seen_mu;
  runtime::Run([&] {
    WaitGroup wg;
    for (int i = 0; i < 16; ++i) {
      wg.Add();
      Spawn([&] {
        const int p = ProcessorIndex();
        EXPECT_GE(p, 0);
        EXPECT_LT(p, Processors());
        EXPECT_EQ(&hits.Local(), &hits.Slot(static_cast<size_t>(p)));
        hits.Local().fetch_add(1);
        std::lock_guard<std::mutex> lock(seen_mu);
        seen.insert(p);
        wg.Done();
      });
    }
    wg.Wait();
  });
  EXPECT_EQ(seen.size(), 4u);  // tasks are spread over every processor
  int total = 0;
  hits.ForEach([&total](const std::atomic<int>& v) { total += v.load(); });
  EXPECT_EQ(total, 16);
}

TEST_F(PerProcessorTest, CounterSumsAddsFromEveryProcessor) {
  PerProcessorCounter counter;
  runtime::Run([&] {
    WaitGroup wg;
    for (int t = 0; t < 32; ++t) {
      wg.Add();
      Spawn([&, t] {
        for (int i = 0; i < 1000; ++i) counter.Add(t % 2 == 0 ? 3 : -1);
        wg.Done();
      });
    }
    wg.Wait();
  });
  counter.Add(5);  // from a plain thread
  EXPECT_EQ(counter.Sum(), 16 * 1000 * 3 - 16 * 1000 + 5);
}

TEST_F(PerProcessorTest, ReadMostlyMutexWritersExcludeReadersOnEveryProcessor) {
  ReadMostlyMutex mu;
  int64_t a = 0, b = 0;  // written together under the exclusive side only
  std::atomic<int64_t> torn{0}, reads{0};
  runtime::Run([&] {
    WaitGroup wg;
    for (int t = 0; t < 16; ++t) {
      wg.Add();
      Spawn([&, t] {
        for (int i = 0; i < 2000; ++i) {
          if (t % 4 == 0 && i % 8 == 0) {
            std::lock_guard<ReadMostlyMutex> lock(mu);
            ++a;
            ++b;
          } else {
            std::lock_guard<std::mutex> lock(mu.Shared());
            if (a != b) torn.fetch_add(1);
            reads.fetch_add(1);
          }
          if (i % 100 == 0) Yield();
        }
        wg.Done();
      });
    }
    wg.Wait();
  });
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, 4 * 250);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace qx::runtime
