#include "framework/core/env/messages.h"

#include <gtest/gtest.h>

#include <chrono>

#include "framework/core/env/env.h"
#include "platform/runtime/virtual_clock.h"

namespace qx::env {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

EnvPtr Demo(std::string_view build_date) {
  return NewEnv("Demo", " a demo ", " 1.2.3 ", "00000042",
                " 0123456789abcdef0123456789abcdef01234567 ", build_date, "2027-06-30T12:00:00Z",
                "BANNER\n", "FOOTER");
}

TEST(Messages, Welcome) {
  EnvPtr e = Demo("2026-03-04T05:06:07Z");
  EXPECT_EQ(e->GetWelcomeMessage(),
            "BANNER\n[DEMO] a demo\n[DEMO] 1.2.3#00000042, 2026-03-04 05:06:07, "
            "2027-06-30 12:00:00, 0123456789ab, " +
                e->GetLastFrameworkCommitHash() + ", N/A");
  // A date written with an offset shows in its own zone; one that does not parse is zero.
  EXPECT_NE(Demo("2026-03-04T05:06:07+02:00")->GetWelcomeMessage().find(", 2026-03-04 05:06:07, "),
            std::string::npos);
  EXPECT_NE(Demo("yesterday")->GetWelcomeMessage().find(", 0001-01-01 00:00:00, "),
            std::string::npos);
}

TEST(Messages, DatesInTheirOwnZone) {
  struct Case {
    const char* date;
    const char* text;
    const char* zone;
  } cases[] = {
      {"2026-03-04T05:06:07Z", "2026-03-04 05:06:07", "+0000 UTC"},
      {" 2026-03-04T05:06:07+02:00 ", "2026-03-04 05:06:07", "+0200 +0200"},
      {"2026-03-04T00:30:00-05:30", "2026-03-04 00:30:00", "-0530 -0530"},
      {"2026-03-04T05:06:07+00:00", "2026-03-04 05:06:07", "+0000 UTC"},
      {"yesterday", "0001-01-01 00:00:00", "+0000 UTC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateText(ParseDate(c.date)), c.text) << c.date;
    EXPECT_EQ(ZoneText(ParseDate(c.date)), c.zone) << c.date;
  }
}

// The uptime is the time since the process started, read from the runtime's clock.
TEST(Messages, GoodbyeUptimeSinceStart) {
  EnvPtr e = Demo("");
  struct Case {
    std::chrono::nanoseconds up;
    const char* text;
  } cases[] = {
      {seconds(3723) + milliseconds(500), "[DEMO] 1.2.3, uptime: 1h2m3.5s\n\nFOOTER"},
      {milliseconds(41200), "[DEMO] 1.2.3, uptime: 41.2s\n\nFOOTER"},
      {milliseconds(850), "[DEMO] 1.2.3, uptime: 850ms\n\nFOOTER"},
  };
  for (const Case& c : cases) {
    runtime::VirtualClock clock(Env::GetStartTime() +
                                std::chrono::duration_cast<runtime::WallTime::duration>(c.up));
    EXPECT_EQ(e->GetGoodbyeMessage(), c.text);
  }
  e->IsDaemonMode = true;
  runtime::VirtualClock clock(Env::GetStartTime() + seconds(2));
  EXPECT_EQ(e->GetGoodbyeMessage(), "[DEMO] 1.2.3, uptime: 2s\n\n");
}

}  // namespace
}  // namespace qx::env
