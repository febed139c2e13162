#include "main/app_setup.h"

#include <gtest/gtest.h>

namespace qx::main {
namespace {

TEST(OverrideEnv, ReplacesOnlyKnownNamesWithEverythingAfterTheFirstEquals) {
  struct Case {
    const char* name;
    std::vector<std::string> environ;
    std::map<std::string, std::string> want;
  };
  const std::map<std::string, std::string> start = {{"A", "x"}, {"C", "y"}};
  const std::vector<Case> cases = {
      {"value holding '='", {"A=b=c"}, {{"A", "b=c"}, {"C", "y"}}},
      {"unknown name adds nothing", {"B=1"}, {{"A", "x"}, {"C", "y"}}},
      {"empty value replaces", {"C="}, {{"A", "x"}, {"C", ""}}},
      {"name is matched whole", {"AA=1", "A_=2", "a=3"}, {{"A", "x"}, {"C", "y"}}},
      {"the later entry wins", {"A=1", "A=2"}, {{"A", "2"}, {"C", "y"}}},
      {"an entry without '=' is skipped", {"A"}, {{"A", "x"}, {"C", "y"}}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = start;
    OverrideEnv(env, c.environ);
    EXPECT_EQ(env, c.want) << c.name;
  }
}

}  // namespace
}  // namespace qx::main
