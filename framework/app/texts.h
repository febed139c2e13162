// The application's own texts: welcome, version line and goodbye.
//
//   std::cout << framework::WelcomeText(env) << "\n";
//
// - Welcome: the terminal header unchanged, "[NAME] <description>\n", then
//   "[NAME] <version>#<build>, <build date>, <end-of-life date>, <commit>, <framework commit>,
//   <vendor commit>" (commits cut to 12 characters); the caller adds the line end.
// - Version line: name, version, build number, build date, end-of-life date and the three
//   commits, separated by blanks, each date as "<date> <offset> <zone>": "+0000 UTC" for a
//   date given in UTC, else the offset twice ("+0200 +0200", a zone known only by its
//   offset); ends with "\n".
// - Goodbye: "[NAME] <version>, uptime: <uptime>\n\n" followed by the footer (left out in
//   background mode); the caller adds the line end. The uptime reads like 1h2m3.5s or 41.2s,
//   below a second 850ms.
// - Dates (RFC 3339 texts) are shown in their own zone as "2006-01-02 15:04:05"; a date that
//   did not parse is the zero date 0001-01-01 00:00:00 in UTC.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "framework/core/env/env.h"

namespace qx::framework {

// A date with the zone offset it was written with.
struct ZonedDate {
  std::chrono::system_clock::time_point at{};
  int offset_seconds = 0;
};
// An RFC 3339 text (surrounding blanks ignored); the zero date in UTC when it does not parse.
ZonedDate ParseDate(std::string_view rfc3339);
// "2006-01-02 15:04:05" in the date's own zone.
std::string DateText(const ZonedDate& d);
// "+0000 UTC", or "+0200 +0200" for a date written with that offset.
std::string ZoneText(const ZonedDate& d);
std::string WelcomeText(const env::Env& env);
std::string VersionLine(const env::Env& env);
std::string GoodbyeText(const env::Env& env, std::chrono::nanoseconds uptime, bool daemon_mode);

// Writes text to standard output and flushes it at once.
void PrintText(std::string_view text);

// The footer NewApp uses when the program gives none.
extern const char* const kDefaultFooter;

}  // namespace qx::framework
