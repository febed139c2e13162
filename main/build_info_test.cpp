#include "main/build_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qx::main {
namespace {

using ::testing::MatchesRegex;

// The build facts come from the build system; each must keep the form the texts promise.
TEST(BuildInfo, FactsHaveTheirForms) {
  const BuildInfo& b = Build();
  EXPECT_EQ(b.name, "quorlix");
  const std::string date = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";
  EXPECT_THAT(b.version, MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+-[a-z]+"));
  EXPECT_THAT(b.build_number, MatchesRegex("[0-9]{8}"));
  EXPECT_THAT(b.commit, MatchesRegex("[0-9a-f]{40}"));
  EXPECT_THAT(b.build_date, MatchesRegex(date));
  EXPECT_THAT(b.eol_date, MatchesRegex(date));
  // The build number is the build date's day.
  EXPECT_EQ(b.build_number,
            b.build_date.substr(0, 4) + b.build_date.substr(5, 2) + b.build_date.substr(8, 2));
  EXPECT_GT(b.eol_date, b.build_date);
  // Five drawn lines, a blank one, the home page, a blank one.
  EXPECT_THAT(b.banner, MatchesRegex("([^\n]+\n){5}\nhttps?://[^\n]+\n\n"));
}

}  // namespace
}  // namespace qx::main
