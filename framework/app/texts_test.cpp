#include "framework/app/texts.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qx::framework {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

env::EnvPtr Demo(std::string_view build_date) {
  return env::NewEnv("Demo", " a demo ", " 1.2.3 ", "00000042",
                     " 0123456789abcdef0123456789abcdef01234567 ", build_date,
                     "2027-06-30T12:00:00Z", "BANNER\n", "FOOTER");
}

TEST(Texts, WelcomeAndVersion) {
  env::EnvPtr e = Demo("2026-03-04T05:06:07Z");
  std::string fw = e->GetLastFrameworkCommitHash();
  EXPECT_EQ(WelcomeText(*e),
            "BANNER\n[DEMO] a demo\n[DEMO] 1.2.3#00000042, 2026-03-04 05:06:07, "
            "2027-06-30 12:00:00, 0123456789ab, " +
                fw + ", N/A");
  EXPECT_EQ(VersionLine(*e),
            "Demo 1.2.3 00000042 2026-03-04 05:06:07 +0000 UTC 2027-06-30 "
            "12:00:00 +0000 UTC 0123456789ab " +
                fw + " N/A\n");
  // A date that does not parse is the zero date; a date written with an offset shows in its
  // own zone, named by the offset.
  EXPECT_NE(VersionLine(*Demo("yesterday")).find(" 0001-01-01 00:00:00 +0000 UTC "),
            std::string::npos);
  struct Zoned {
    const char* date;
    const char* shown;
  } zoned[] = {
      {"2026-03-04T05:06:07+02:00", " 2026-03-04 05:06:07 +0200 +0200 "},
      {"2026-03-04T00:30:00-05:30", " 2026-03-04 00:30:00 -0530 -0530 "},
      {"2026-03-04T05:06:07+00:00", " 2026-03-04 05:06:07 +0000 UTC "},
  };
  for (const Zoned& z : zoned) {
    EXPECT_NE(VersionLine(*Demo(z.date)).find(z.shown), std::string::npos)
        << VersionLine(*Demo(z.date));
  }
  EXPECT_NE(WelcomeText(*Demo("2026-03-04T05:06:07+02:00")).find("2026-03-04 05:06:07"),
            std::string::npos);
}

TEST(Texts, GoodbyeUptime) {
  env::EnvPtr e = Demo("");
  struct Case {
    std::chrono::nanoseconds up;
    std::string text;
  } cases[] = {
      {seconds(3723) + milliseconds(500), "[DEMO] 1.2.3, uptime: 1h2m3.5s\n\nFOOTER"},
      {milliseconds(41200), "[DEMO] 1.2.3, uptime: 41.2s\n\nFOOTER"},
      {milliseconds(850), "[DEMO] 1.2.3, uptime: 850ms\n\nFOOTER"},
  };
  for (const Case& c : cases) EXPECT_EQ(GoodbyeText(*e, c.up, false), c.text);
  EXPECT_EQ(GoodbyeText(*e, seconds(2), true), "[DEMO] 1.2.3, uptime: 2s\n\n");
}

}  // namespace
}  // namespace qx::framework
