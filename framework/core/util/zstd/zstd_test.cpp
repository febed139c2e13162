#include "framework/core/util/zstd/zstd.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/testing/matchers.h"

namespace qx::util::zstd {
namespace {

using ::qx::testing::IsOk;

TEST(ZstdTest, RoundTripAndErrors) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  Result<std::string> c = Compress(text);
  ASSERT_TRUE(c.has_value());
  EXPECT_LT(c->size(), text.size() / 4);
  Result<std::string> d = Decompress(*c);
  ASSERT_THAT(d, IsOk());
  EXPECT_EQ(*d, text);
  EXPECT_EQ(*Decompress(*Compress("")), "");

  EXPECT_FALSE(Decompress("not a frame").has_value());
  EXPECT_FALSE(Decompress(c->substr(0, c->size() / 2)).has_value());
  EXPECT_FALSE(Decompress(*c, 1000).has_value());
}

TEST(ZstdTest, SharedCodersServeConcurrentCallers) {
  std::vector<std::thread> threads;
  std::vector<bool> ok(4, false);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      bool all = true;
      for (int i = 0; i < 50; ++i) {
        std::string s(1000 + i * t, static_cast<char>('a' + t));
        Result<std::string> c = Compress(s);
        all = all && c && Decompress(*c).value_or("") == s;
      }
      ok[t] = all;
    });
  }
  for (auto& th : threads) th.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

}  // namespace
}  // namespace qx::util::zstd
