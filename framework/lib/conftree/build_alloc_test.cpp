// Heap allocations of building a tree. This binary replaces the global operator new with one
// that counts, so it holds only this test.
#include <gtest/gtest.h>

#include <string>

#include "framework/lib/conftree/config.h"
#include "framework/lib/conftree/variables.h"
#include "tests/testing/counting_new.h"
#include "tests/testing/matchers.h"

namespace qx::conftree {
namespace {

using ::qx::testing::IsOk;

// A request file's shape: many items of a few nested fields each.
Any Requests(int n) {
  AnyList items;
  for (int i = 0; i < n; ++i) {
    items.push_back(Any::Map(
        {{"request", Any::Map({{"method", "GET"},
                               {"url", "http://127.0.0.1:8080/items/" + std::to_string(i)}})}}));
  }
  return Any::Map({{"runner", Any::Map({{"total_rounds", 1}})}, {"requests", std::move(items)}});
}

// A build normalises the value into a tree and places it under the new root: the tree it
// made is taken as it is, not copied once more (a copy doubled what a large file took).
TEST(BuildAllocTest, ABuildAllocatesWhatNormalisingTakes) {
  const Any doc = Requests(2000);
  const OptionList list = {PathSep("."), MetaData("quorlix.yml")};
  const Options opts = MakeOptions(list);

  uint64_t before = testing::AllocationCount();
  Result<ConfigPtr> normalised = detail::Normalize(opts, doc);
  const uint64_t normalising = testing::AllocationCount() - before;
  ASSERT_TRUE(normalised.has_value());

  before = testing::AllocationCount();
  Result<ConfigPtr> built = NewFrom(doc, list);
  const uint64_t building = testing::AllocationCount() - before;
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ((*built)->String("requests.1999.request.url", -1, list).value_or(""),
            "http://127.0.0.1:8080/items/1999");
  // The options and the root are made once; a copy would cost as much as normalising.
  EXPECT_LT(building, normalising + 100) << "normalising allocated " << normalising;
}

// Merging a file of one request into a tree that holds many (as the files of a
// configurations directory are merged, lists appended) costs what the one request takes: the
// target's list, merged in place, is not copied again, so n files cost n times one, not n².
TEST(BuildAllocTest, MergingAppendsWithoutCopyingTheTarget) {
  const OptionList list = {PathSep("."), WithArrayAppend()};
  Result<ConfigPtr> target = NewFrom(Requests(2000), list);
  Result<ConfigPtr> one = NewFrom(Requests(1), list);
  Result<ConfigPtr> small_target = NewFrom(Requests(1), list);
  ASSERT_TRUE(target.has_value() && one.has_value() && small_target.has_value());

  uint64_t before = testing::AllocationCount();
  ASSERT_THAT((*small_target)->Merge(Any(*one), list), IsOk());
  const uint64_t into_small = testing::AllocationCount() - before;
  before = testing::AllocationCount();
  ASSERT_THAT((*target)->Merge(Any(*one), list), IsOk());
  const uint64_t into_large = testing::AllocationCount() - before;

  EXPECT_EQ((*target)->CountField("requests", list).value_or(0), 2001);
  EXPECT_EQ((*target)->String("requests.2000.request.url", -1, list).value_or(""),
            "http://127.0.0.1:8080/items/0");
  EXPECT_EQ((*target)->String("requests.1999.request.url", -1, list).value_or(""),
            "http://127.0.0.1:8080/items/1999");
  EXPECT_LT(into_large, into_small + 100) << "into a tree of one request: " << into_small;
}

}  // namespace
}  // namespace qx::conftree
