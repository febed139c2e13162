#include "framework/lib/conftree/parse/gap_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/lib/conftree/parse/any.h"

namespace qx::conftree::parse {
namespace {

// Every position as iteration reads it, a gap as 0.
std::vector<int> Read(const GapList<int>& l) { return std::vector<int>(l.begin(), l.end()); }

// What was kept: (position, value) pairs.
std::vector<std::pair<size_t, int>> Kept(const GapList<int>& l) {
  std::vector<std::pair<size_t, int>> out;
  for (size_t k = 0; k < l.stored(); ++k) out.emplace_back(l.position(k), l.value(k));
  return out;
}

using KeptList = std::vector<std::pair<size_t, int>>;

TEST(GapListTest, StoresPastTheEndLeaveGapsThatKeepNothing) {
  GapList<int> l;
  l.Set(60000, 7);
  EXPECT_EQ(l.size(), 60001u);
  EXPECT_EQ(l.stored(), 1u);
  EXPECT_EQ(l.Find(59999), nullptr);
  EXPECT_EQ(*l.Find(60000), 7);
  EXPECT_EQ(l.Find(60001), nullptr);
  EXPECT_EQ(l[3], 0);

  GapList<int> m{1, 2};
  m.Set(4, 5);      // gaps at 2 and 3
  m.push_back(6);   // position 5
  m.Set(2, 3);      // fills a gap
  m.Set(0, 9);      // replaces
  m.AppendGaps(2);  // trailing gaps
  EXPECT_EQ(Read(m), (std::vector<int>{9, 2, 3, 0, 5, 6, 0, 0}));
  EXPECT_EQ(Kept(m), (KeptList{{0, 9}, {1, 2}, {2, 3}, {4, 5}, {5, 6}}));
}

TEST(GapListTest, ErasingMovesLaterPositionsDown) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse);
    GapList<int> l{1, 2, 3, 4};
    if (sparse) {
      l.Set(6, 7);              // gaps at 4 and 5
      EXPECT_TRUE(l.Erase(4));  // a gap
      EXPECT_EQ(Read(l), (std::vector<int>{1, 2, 3, 4, 0, 7}));
    }
    EXPECT_TRUE(l.Erase(1));  // an entry
    EXPECT_EQ(l[1], 3);
    EXPECT_FALSE(l.Erase(l.size()));
    const std::vector<int> want =
        sparse ? std::vector<int>({1, 3, 4, 0, 7}) : std::vector<int>({1, 3, 4});
    EXPECT_EQ(Read(l), want);
  }
}

// A copy holds the same positions and changes apart from its source; a list moved from is
// empty.
TEST(GapListTest, CopiesAndMovesKeepPositions) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse);
    GapList<int> l{1, 2};
    if (sparse) l.Set(4, 5);
    const std::vector<int> want = sparse ? std::vector<int>{1, 2, 0, 0, 5} : std::vector<int>{1, 2};
    GapList<int> copy(l);
    copy.Set(2, 9);
    EXPECT_EQ(Read(l), want);
    GapList<int> assigned;
    assigned = l;
    EXPECT_EQ(Read(assigned), want);
    EXPECT_EQ(Kept(assigned), Kept(l));
    GapList<int> moved(std::move(assigned));
    EXPECT_EQ(Read(moved), want);
    EXPECT_TRUE(assigned.empty());  // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_EQ(assigned.stored(), 0u);
    assigned.push_back(3);
    EXPECT_EQ(Read(assigned), std::vector<int>{3});
    moved = std::move(copy);
    EXPECT_EQ(moved[2], 9);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move)
  }
}

// A list of shared pointers keeps its first entry in place of an array: every change reads as
// it does for any list, across the move from the one entry in place to an array, and what the
// list let go of is released.
TEST(GapListTest, SharedPointersReadAsAnyListAcrossTheFirstEntryInPlace) {
  using Ptrs = GapList<std::shared_ptr<int>>;
  auto read = [](const Ptrs& l) {
    std::vector<int> out;
    for (const std::shared_ptr<int>& p : l) out.push_back(p ? *p : 0);
    return out;
  };
  const auto held = std::make_shared<int>(7);
  struct Case {
    std::string name;
    std::function<void(Ptrs&)> change;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {"one entry", [&](Ptrs& l) { l.push_back(held); }, {7}},
      {"past one",
       [&](Ptrs& l) {
         l = Ptrs{held, std::make_shared<int>(2), std::make_shared<int>(3)};
       },
       {7, 2, 3}},
      {"replaced",
       [&](Ptrs& l) {
         l.push_back(held);
         l.Set(0, std::make_shared<int>(4));
       },
       {4}},
      {"gap before the first",
       [&](Ptrs& l) {
         l.Set(2, held);
         l.Set(0, std::make_shared<int>(1));
       },
       {1, 0, 7}},
      {"erased one",
       [&](Ptrs& l) {
         l.push_back(held);
         EXPECT_TRUE(l.Erase(0));
       },
       {}},
      {"erased within",
       [&](Ptrs& l) {
         l = Ptrs(std::vector<std::shared_ptr<int>>{std::make_shared<int>(1), held,
                                                    std::make_shared<int>(3)});
         EXPECT_TRUE(l.Erase(1));
         l.push_back(std::make_shared<int>(4));
       },
       {1, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Ptrs l;
      c.change(l);
      EXPECT_EQ(read(l), c.want);
      EXPECT_EQ(l.values().size(), l.stored());
      const Ptrs copy(l);
      EXPECT_EQ(read(copy), c.want);
      Ptrs assigned;
      assigned.push_back(std::make_shared<int>(9));
      assigned = l;
      EXPECT_EQ(read(assigned), c.want);
      Ptrs moved(std::move(l));
      EXPECT_EQ(read(moved), c.want);
      EXPECT_TRUE(l.empty());  // NOLINT(bugprone-use-after-move): the moved-from state
      l.push_back(std::make_shared<int>(5));
      EXPECT_EQ(read(l), std::vector<int>{5});
      assigned = std::move(moved);
      EXPECT_EQ(read(assigned), c.want);
    }
    EXPECT_EQ(held.use_count(), 1);
  }
}

// Equality reads positions: a gap equals a stored null, whatever the representation.
TEST(GapListTest, EqualityReadsEveryPosition) {
  AnyList gapped;
  gapped.Set(2, Any("x"));
  EXPECT_EQ(Any(gapped), Any::List({nullptr, nullptr, "x"}));
  EXPECT_NE(Any(gapped), Any::List({nullptr, "x"}));
  EXPECT_NE(Any(gapped), Any::List({nullptr, nullptr, "y"}));
  EXPECT_EQ(Any(gapped).DebugString(), "[<nil> <nil> x]");
}

}  // namespace
}  // namespace qx::conftree::parse
