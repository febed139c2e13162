// The dates of the application's identity as its texts show them: in the zone they were
// written in, as "2006-01-02 15:04:05", with "+0000 UTC" or "+0200 +0200" naming the zone.
// Env::GetWelcomeMessage, Env::GetGoodbyeMessage and the version line are made from them.
//
//   env::ZonedDate d = env::ParseDate("2026-03-04T05:06:07+02:00");
//   env::DateText(d);   // "2026-03-04 05:06:07"
//   env::ZoneText(d);   // "+0200 +0200"
//
// - A text that does not parse (surrounding blanks ignored) is the zero date
//   0001-01-01 00:00:00 in UTC.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qx::env {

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

}  // namespace qx::env
