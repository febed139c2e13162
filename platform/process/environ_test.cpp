#include "platform/process/environ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/testing/matchers.h"

namespace qx::process {
namespace {

using ::qx::testing::IsOk;

TEST(Environ, SetGetUnset) {
  ASSERT_THAT(Setenv("QX_ENV_TEST_A", "b=c"), IsOk());
  EXPECT_EQ(Getenv("QX_ENV_TEST_A"), "b=c");
  ASSERT_THAT(Setenv("QX_ENV_TEST_A", ""), IsOk());
  EXPECT_EQ(Getenv("QX_ENV_TEST_A"), "");  // set to empty is not absent
  auto all = Environ();
  EXPECT_NE(std::find(all.begin(), all.end(), "QX_ENV_TEST_A="), all.end());
  ASSERT_THAT(Unsetenv("QX_ENV_TEST_A"), IsOk());
  EXPECT_EQ(Getenv("QX_ENV_TEST_A"), std::nullopt);
  EXPECT_EQ(GetenvOr("QX_ENV_TEST_A", "dflt"), "dflt");
}

TEST(Environ, BadNamesRefused) {
  for (std::string_view name :
       {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3)}) {
    Error err = Setenv(name, "x");
    ASSERT_TRUE(err) << name;
    EXPECT_EQ(err.Message(), "invalid environment variable name");
    EXPECT_EQ(Getenv(name), std::nullopt);
  }
}

// The cases of both readers of entries: the load generator's (the name ends at the first '=')
// and the configuration's, which also leaves out values holding '=' on top of this split.
TEST(Environ, SplitEnvEntryAtTheFirstEquals) {
  struct Case {
    std::string_view entry;
    std::optional<std::pair<std::string_view, std::string_view>> want;
  };
  const std::vector<Case> cases = {
      {"A=b", {{"A", "b"}}}, {"A=b=c", {{"A", "b=c"}}}, {"A==", {{"A", "="}}}, {"A=", {{"A", ""}}},
      {"=x", {{"", "x"}}},   {"A", std::nullopt},       {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<EnvEntry> got = SplitEnvEntry(c.entry);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.entry;
    if (got) {
      EXPECT_EQ(got->name, c.want->first) << c.entry;
      EXPECT_EQ(got->value, c.want->second) << c.entry;
    }
  }
}

// Writers and readers on several threads at once: under the lock this is well defined, and
// ThreadSanitizer-free runs under ASan show no use of a freed environment block.
TEST(Environ, ConcurrentWritersAndReaders) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::string name = "QX_ENV_TEST_T" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        ASSERT_THAT(Setenv(name, std::to_string(i)), IsOk());
        ASSERT_EQ(Getenv(name), std::to_string(i));
        (void)Environ();
      }
      ASSERT_THAT(Unsetenv(name), IsOk());
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace qx::process
