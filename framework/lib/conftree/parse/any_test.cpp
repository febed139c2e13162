#include "framework/lib/conftree/parse/any.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qx::conftree::parse {
namespace {

std::string Key(int i) {
  std::string k = "k";
  k += std::to_string(i);
  return k;
}

std::vector<std::string> Keys(const AnyMap& m) {
  std::vector<std::string> out;
  for (const auto& e : m) out.push_back(e.first);
  return out;
}

// Small maps are searched in order, larger ones through their index: every size on both
// sides of the switch keeps the same semantics through changes and copies.
TEST(AnyMapTest, OrderReplaceEraseAndCopyAtEverySize) {
  for (int n : {1, 3, 8, 9, 10, 17, 100, 1000}) {
    SCOPED_TRACE(n);
    AnyMap m;
    std::vector<std::string> order;
    for (int i = 0; i < n; ++i) {
      m.Set(Key(i), i);
      order.push_back(Key(i));
    }
    // A later duplicate replaces the value and keeps the first position.
    m.Set(Key(0), "again");
    ASSERT_EQ(m.size(), static_cast<size_t>(n));
    EXPECT_EQ(Keys(m), order);
    EXPECT_EQ(*m.Find(Key(0)), Any("again"));
    for (int i = 1; i < n; ++i) ASSERT_EQ(*m.Find(Key(i)), Any(i)) << i;
    EXPECT_EQ(m.Find("k-1"), nullptr);
    EXPECT_EQ(m.Find(Key(n)), nullptr);

    AnyMap copy = m;
    // Erasing moves later entries down; lookups still find them, in order.
    EXPECT_TRUE(m.Erase(Key(n / 2)));
    EXPECT_FALSE(m.Erase(Key(n / 2)));
    order.erase(order.begin() + n / 2);
    EXPECT_EQ(Keys(m), order);
    for (int i = 1; i < n; ++i) {
      if (i == n / 2) {
        EXPECT_EQ(m.Find(Key(i)), nullptr);
      } else {
        ASSERT_EQ(*m.Find(Key(i)), Any(i)) << i;
      }
    }
    m.Set(Key(n / 2), "back");
    order.push_back(Key(n / 2));
    EXPECT_EQ(Keys(m), order);
    EXPECT_EQ(*m.Find(Key(n / 2)), Any("back"));
    *m.Find(Key(n - 1)) = "changed";

    // The copy is untouched by all of that and has its own index.
    ASSERT_EQ(copy.size(), static_cast<size_t>(n));
    EXPECT_EQ(*copy.Find(Key(n / 2)), n / 2 == 0 ? Any("again") : Any(n / 2));
    if (n > 1) {
      EXPECT_EQ(*copy.Find(Key(n - 1)), Any(n - 1));
    }
    copy.Set(Key(n + 5), true);
    EXPECT_EQ(copy.entries().back().first, Key(n + 5));
    EXPECT_EQ(m.Find(Key(n + 5)), nullptr);

    AnyMap assigned;
    assigned.Set("x", 1);
    assigned = copy;
    EXPECT_EQ(assigned, copy);
    EXPECT_EQ(Keys(assigned), Keys(copy));
    EXPECT_EQ(*assigned.Find(Key(n + 5)), Any(true));
  }
}

// A pair handed over whole is stored as the key and value given apart are: duplicates
// replace in place on both sides of the index switch, and the pair's texts move in.
TEST(AnyMapTest, PairHandedOverIsStoredAsKeyAndValue) {
  for (int n : {3, 8, 9, 40}) {
    SCOPED_TRACE(n);
    AnyMap apart;
    AnyMap whole;
    for (int i = 0; i < 2 * n; ++i) {
      // The second half gives earlier keys again, with new values.
      const int k = i < n ? i : (i - n) * 3 % n;
      const std::string long_text(40, static_cast<char>('a' + i % 26));
      apart.Set(Key(k), Any(long_text));
      AnyMap::Entry pair(Key(k), Any(long_text));
      const char* const stored = pair.second.AsString()->data();
      whole.Set(std::move(pair));
      ASSERT_EQ(whole.Find(Key(k))->AsString()->data(), stored);
    }
    EXPECT_EQ(whole, apart);
    EXPECT_EQ(Keys(whole), Keys(apart));
  }
}

TEST(AnyMapTest, ShrinkingBelowTheIndexAndGrowingAgain) {
  AnyMap m;
  for (int i = 0; i < 20; ++i) m.Set(Key(i), i);
  for (int i = 0; i < 18; ++i) ASSERT_TRUE(m.Erase(Key(i)));
  EXPECT_EQ(Keys(m), (std::vector<std::string>{"k18", "k19"}));
  for (int i = 0; i < 20; ++i) m.Set(Key(i), -i);
  ASSERT_EQ(m.size(), 20u);
  EXPECT_EQ(m.entries()[0].first, "k18");
  EXPECT_EQ(m.entries()[2].first, "k0");
  for (int i = 0; i < 20; ++i) ASSERT_EQ(*m.Find(Key(i)), Any(-i));
}

// Adding and finding keys must not cost time in proportion to the map's size: with a
// linear search 200,000 keys take minutes; with the index well under a second (a few
// tenths under the sanitizers). The bound is generous so that a loaded machine passes.
TEST(AnyMapTest, LargeMapsBuildInLinearTime) {
  constexpr int kKeys = 200000;
  std::vector<std::string> keys;
  keys.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) keys.push_back(Key(i));
  const auto start = std::chrono::steady_clock::now();
  AnyMap m;
  for (int i = 0; i < kKeys; ++i) m.Set(keys[i], i);
  // A second pass of duplicates replaces every value in place.
  for (int i = 0; i < kKeys; ++i) m.Set(keys[i], -i);
  int64_t sum = 0;
  for (int i = 0; i < kKeys; ++i) sum += *m.Find(keys[i])->AsInt();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(m.size(), static_cast<size_t>(kKeys));
  EXPECT_EQ(m.entries()[kKeys - 1].first, keys[kKeys - 1]);
  EXPECT_EQ(sum, -static_cast<int64_t>(kKeys) * (kKeys - 1) / 2);
  EXPECT_LT(elapsed, std::chrono::seconds(5))
      << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

}  // namespace
}  // namespace qx::conftree::parse
