// The application's own texts beside the Env's welcome and goodbye messages: the version line
// and the default footer.
//
//   framework::PrintText(framework::VersionLine(env));
//
// - Version line: name, version, build number, build date, end-of-life date and the three
//   commits, separated by blanks, each date as "<date> <offset> <zone>": "+0000 UTC" for a
//   date given in UTC, else the offset twice ("+0200 +0200", a zone known only by its
//   offset); ends with "\n". Dates are shown as env/messages.h says.
#pragma once

#include <string>
#include <string_view>

#include "framework/core/env/env.h"

namespace qx::framework {

std::string VersionLine(const env::Env& env);

// Writes text to standard output and flushes it at once.
void PrintText(std::string_view text);

// The footer NewApp uses when the program gives none.
extern const char* const kDefaultFooter;

}  // namespace qx::framework
