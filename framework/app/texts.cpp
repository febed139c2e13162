#include "framework/app/texts.h"

#include <cstdio>

#include "framework/core/env/messages.h"
#include "platform/format/format.h"

namespace qx::framework {

const char* const kDefaultFooter =
    "   ___  _  __\n"
    "  / _ \\| |/ /\n"
    " | (_) >   < \n"
    "  \\__\\_\\_|\\_\\\n"
    "\n"
    "Thanks for using it, have a good day!";

std::string VersionLine(const env::Env& env) {
  const env::ZonedDate build = env::ParseDate(env.build_date);
  const env::ZonedDate eol = env::ParseDate(env.eol_date);
  return format::Sprintf("%s %s %s %s %s %s %s %s %s %s\n", env.GetAppName(), env.GetVersion(),
                         env.GetBuildNumber(), env::DateText(build), env::ZoneText(build),
                         env::DateText(eol), env::ZoneText(eol), env.GetLastCommitHash(),
                         env.GetLastFrameworkCommitHash(), env.GetLastFrameworkVendorCommitHash());
}

void PrintText(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qx::framework
