#include "framework/lib/bufferpool/free_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qx::bufferpool {
namespace {

TEST(FreeListTest, TakesLastGivenAndMakesWhenEmpty) {
  FreeList<std::unique_ptr<int>> list;
  EXPECT_FALSE(list.Take().has_value());

  int made = 0;
  auto make = [&] {
    ++made;
    return std::make_unique<int>(-1);
  };
  std::unique_ptr<int> fresh = list.TakeOr(make);
  EXPECT_EQ(*fresh, -1);
  EXPECT_EQ(made, 1);

  int* first = fresh.get();
  auto second = std::make_unique<int>(2);
  int* second_raw = second.get();
  EXPECT_TRUE(list.Give(std::move(fresh)));
  EXPECT_TRUE(list.Give(std::move(second)));
  EXPECT_EQ(list.Idle(), 2u);

  // The same objects come back, newest first, and nothing new is made.
  EXPECT_EQ(list.TakeOr(make).get(), second_raw);
  EXPECT_EQ(list.TakeOr(make).get(), first);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(list.Idle(), 0u);
}

TEST(FreeListTest, GiveBeyondCapDestroysTheValue) {
  struct Counted {
    explicit Counted(int* counter) : alive(counter) { ++*alive; }
    ~Counted() { --*alive; }
    int* alive;
  };
  int alive = 0;
  {
    FreeList<std::unique_ptr<Counted>> list(2);
    EXPECT_TRUE(list.Give(std::make_unique<Counted>(&alive)));
    EXPECT_TRUE(list.Give(std::make_unique<Counted>(&alive)));
    EXPECT_FALSE(list.Give(std::make_unique<Counted>(&alive)));
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(list.Idle(), 2u);
    // Room again once one is taken.
    std::optional<std::unique_ptr<Counted>> taken = list.Take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_TRUE(list.Give(std::move(*taken)));
  }
  EXPECT_EQ(alive, 0);  // the list destroys what it still holds

  FreeList<std::string> none(0);
  EXPECT_FALSE(none.Give("x"));
  EXPECT_FALSE(none.Take().has_value());
}

TEST(FreeListTest, ThreadsNeitherLoseNorShareValues) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  FreeList<std::unique_ptr<int>> list;
  for (int i = 0; i < kThreads; ++i) ASSERT_TRUE(list.Give(std::make_unique<int>(0)));

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_ptr<int> v = list.TakeOr([] { return std::make_unique<int>(0); });
        ++*v;  // a value held by two threads at once would race here (TSan/ASan) and miscount
        list.Give(std::move(v));
      }
    });
  }
  for (std::thread& t : threads) t.join();

  // Every increment landed on a value that is back in the list.
  int total = 0;
  std::set<int*> seen;
  while (std::optional<std::unique_ptr<int>> v = list.Take()) {
    EXPECT_TRUE(seen.insert(v->get()).second);
    total += **v;
  }
  EXPECT_EQ(total, kThreads * kRounds);
  EXPECT_GE(seen.size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace qx::bufferpool
