#include "framework/app/texts.h"

#include <gtest/gtest.h>

namespace qx::framework {
namespace {

env::EnvPtr Demo(std::string_view build_date) {
  return env::NewEnv("Demo", " a demo ", " 1.2.3 ", "00000042",
                     " 0123456789abcdef0123456789abcdef01234567 ", build_date,
                     "2027-06-30T12:00:00Z", "BANNER\n", "FOOTER");
}

TEST(Texts, VersionLine) {
  env::EnvPtr e = Demo("2026-03-04T05:06:07Z");
  EXPECT_EQ(VersionLine(*e),
            "Demo 1.2.3 00000042 2026-03-04 05:06:07 +0000 UTC 2027-06-30 "
            "12:00:00 +0000 UTC 0123456789ab " +
                e->GetLastFrameworkCommitHash() + " N/A\n");
  // A date that does not parse is the zero date; one written with an offset is named by it.
  EXPECT_NE(VersionLine(*Demo("yesterday")).find(" 0001-01-01 00:00:00 +0000 UTC "),
            std::string::npos);
  EXPECT_NE(
      VersionLine(*Demo("2026-03-04T05:06:07+02:00")).find(" 2026-03-04 05:06:07 +0200 +0200 "),
      std::string::npos);
}

}  // namespace
}  // namespace qx::framework
