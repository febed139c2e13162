// The application's own texts: welcome, version line and goodbye.
//
//   std::cout << framework::WelcomeText(env) << "\n";
//
// - Welcome: the terminal header unchanged, "[NAME] <description>\n", then
//   "[NAME] <version>#<build>, <build date>, <end-of-life date>, <commit>, <framework commit>,
//   <vendor commit>" (commits cut to 12 characters); the caller adds the line end.
// - Version line: name, version, build number, build date, end-of-life date and the three
//   commits, separated by blanks, each date as "<date> +0000 UTC"; ends with "\n".
// - Goodbye: "[NAME] <version>, uptime: <uptime>\n\n" followed by the footer (left out in
//   background mode); the caller adds the line end. The uptime reads like 1h2m3.5s or 41.2s,
//   below a second 850ms.
// - Dates are shown in UTC as "2006-01-02 15:04:05"; a date that did not parse is the zero
//   date 0001-01-01 00:00:00.
#pragma once

#include <chrono>
#include <string>

#include "framework/core/env/env.h"

namespace qx::framework {

std::string DateText(std::chrono::system_clock::time_point t);
std::string WelcomeText(const env::Env& env);
std::string VersionLine(const env::Env& env);
std::string GoodbyeText(const env::Env& env, std::chrono::nanoseconds uptime, bool daemon_mode);

// The footer NewApp uses when the program gives none.
extern const char* const kDefaultFooter;

}  // namespace qx::framework
