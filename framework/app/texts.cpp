#include "framework/app/texts.h"

#include <ctime>

#include "framework/lib/conftree/duration.h"
#include "platform/format/format.h"

namespace qx::framework {

const char* const kDefaultFooter =
    "   ___  _  __\n"
    "  / _ \\| |/ /\n"
    " | (_) >   < \n"
    "  \\__\\_\\_|\\_\\\n"
    "\n"
    "Thanks for using it, have a good day!";

std::string DateText(std::chrono::system_clock::time_point t) {
  // Env gives the epoch for a date that did not parse; that is shown as the zero date.
  if (t == std::chrono::system_clock::time_point{}) return "0001-01-01 00:00:00";
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string WelcomeText(const env::Env& env) {
  const std::string& name = env.GetAppCapitalName();
  return format::Sprintf("%s[%s] %s\n[%s] %s#%s, %s, %s, %s, %s, %s", env.header, name,
                         env.GetAppDesc(), name, env.GetVersion(), env.GetBuildNumber(),
                         DateText(env.GetBuildDate()), DateText(env.GetEOLDate()),
                         env.GetLastCommitHash(), env.GetLastFrameworkCommitHash(),
                         env.GetLastFrameworkVendorCommitHash());
}

std::string VersionLine(const env::Env& env) {
  return format::Sprintf("%s %s %s %s +0000 UTC %s +0000 UTC %s %s %s\n", env.GetAppName(),
                         env.GetVersion(), env.GetBuildNumber(), DateText(env.GetBuildDate()),
                         DateText(env.GetEOLDate()), env.GetLastCommitHash(),
                         env.GetLastFrameworkCommitHash(), env.GetLastFrameworkVendorCommitHash());
}

std::string GoodbyeText(const env::Env& env, std::chrono::nanoseconds uptime, bool daemon_mode) {
  std::string text = format::Sprintf("[%s] %s, uptime: %s\n\n", env.GetAppCapitalName(),
                                     env.GetVersion(), conftree::FormatDuration(uptime));
  if (!daemon_mode) text += env.footer;
  return text;
}

}  // namespace qx::framework
