#include "framework/core/env/messages.h"

#include <cctype>
#include <cstdlib>
#include <ctime>

#include "framework/core/env/env.h"
#include "framework/core/util/time.h"
#include "framework/lib/conftree/duration.h"
#include "platform/format/format.h"
#include "platform/runtime/time.h"

namespace qx::env {

ZonedDate ParseDate(std::string_view rfc3339) {
  std::string_view text = rfc3339;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  Result<util::Time> t = util::Time::Parse(text);
  if (!t) return {};
  ZonedDate out{t->time_point(), 0};
  // Parse accepted the text, so it ends in "Z" or in "+hh:mm" / "-hh:mm".
  if (text.back() != 'Z' && text.back() != 'z') {
    std::string_view zone = text.substr(text.size() - 6);
    int minutes =
        ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[4] - '0') * 10 + (zone[5] - '0');
    out.offset_seconds = (zone[0] == '-' ? -60 : 60) * minutes;
  }
  return out;
}

std::string DateText(const ZonedDate& d) {
  // A date that did not parse is the zero date.
  if (d.at == std::chrono::system_clock::time_point{}) return "0001-01-01 00:00:00";
  std::time_t secs = std::chrono::system_clock::to_time_t(d.at) + d.offset_seconds;
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string ZoneText(const ZonedDate& d) {
  if (d.offset_seconds == 0) return "+0000 UTC";
  const int minutes = std::abs(d.offset_seconds) / 60;
  std::string offset =
      format::Sprintf("%c%02d%02d", d.offset_seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  // A zone known only by its offset is named by it.
  return offset + " " + offset;
}

std::string Env::GetWelcomeMessage() const {
  const std::string& name = GetAppCapitalName();
  return format::Sprintf("%s[%s] %s\n[%s] %s#%s, %s, %s, %s, %s, %s", header, name, GetAppDesc(),
                         name, GetVersion(), GetBuildNumber(), DateText(ParseDate(build_date)),
                         DateText(ParseDate(eol_date)), GetLastCommitHash(),
                         GetLastFrameworkCommitHash(), GetLastFrameworkVendorCommitHash());
}

std::string Env::GetGoodbyeMessage() const {
  const auto uptime = runtime::WallNow() - GetStartTime();
  std::string text = format::Sprintf("[%s] %s, uptime: %s\n\n", GetAppCapitalName(), GetVersion(),
                                     conftree::FormatDuration(uptime));
  if (!IsDaemonMode) text += footer;
  return text;
}

}  // namespace qx::env
