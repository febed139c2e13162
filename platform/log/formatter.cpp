#include "platform/log/formatter.h"

#include <ctime>

namespace qx::log {

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view ShortFunctionName(std::string_view full) {
  size_t paren = full.find('(');
  std::string_view name = full.substr(0, paren);
  size_t cut = name.rfind("::");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 2);
  size_t space = name.rfind(' ');
  if (space != std::string_view::npos) name.remove_prefix(space + 1);
  return name;
}

namespace {

void AppendTwoDigits(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void AppendDecimal(std::string& out, uint32_t v) {
  char buf[10];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

void DefaultFormatter::Format(const Record& record, std::string& out) const {
  std::time_t secs = std::chrono::system_clock::to_time_t(record.time);
  std::tm tm{};
  localtime_r(&secs, &tm);
  out.push_back('[');
  AppendTwoDigits(out, tm.tm_mon + 1);
  out.push_back('-');
  AppendTwoDigits(out, tm.tm_mday);
  out.push_back(' ');
  AppendTwoDigits(out, tm.tm_hour);
  out.push_back(':');
  AppendTwoDigits(out, tm.tm_min);
  out.push_back(':');
  AppendTwoDigits(out, tm.tm_sec);
  out += "] [";
  out += LevelTag(record.level);
  out += "] [";
  out += BaseName(record.file);
  out.push_back(':');
  AppendDecimal(out, record.line);
  out += "] ";
  out += record.message;
  out.push_back('\n');
}

}  // namespace qx::log
