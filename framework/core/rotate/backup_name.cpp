#include "framework/core/rotate/backup_name.h"

#include <ctime>

namespace qx::rotate {

namespace {

void AppendDigits(std::string& out, long v, int width) {
  char buf[8];
  for (int i = width - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

// Reads exactly `width` digits at `pos`.
bool ReadDigits(std::string_view s, size_t pos, int width, int& v) {
  if (pos + static_cast<size_t>(width) > s.size()) return false;
  v = 0;
  for (int i = 0; i < width; ++i) {
    char c = s[pos + static_cast<size_t>(i)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

constexpr size_t kStampLen = 23;  // "2024-05-01T10-20-30.123"

std::optional<WallTime> ParseStamp(std::string_view s) {
  if (s.size() != kStampLen) return std::nullopt;
  // Separators at fixed places; digits between them.
  constexpr struct {
    size_t pos;
    char c;
  } kSeps[] = {{4, '-'}, {7, '-'}, {10, 'T'}, {13, '-'}, {16, '-'}, {19, '.'}};
  for (const auto& sep : kSeps) {
    if (s[sep.pos] != sep.c) return std::nullopt;
  }
  int year, mon, day, hour, min, sec, ms;
  if (!ReadDigits(s, 0, 4, year) || !ReadDigits(s, 5, 2, mon) || !ReadDigits(s, 8, 2, day) ||
      !ReadDigits(s, 11, 2, hour) || !ReadDigits(s, 14, 2, min) || !ReadDigits(s, 17, 2, sec) ||
      !ReadDigits(s, 20, 3, ms)) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  std::time_t secs = timegm(&tm);
  // timegm normalises out-of-range fields (month 13, February 30): such a stamp is no stamp.
  if (tm.tm_year != year - 1900 || tm.tm_mon != mon - 1 || tm.tm_mday != day ||
      tm.tm_hour != hour || tm.tm_min != min || tm.tm_sec != sec) {
    return std::nullopt;
  }
  return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(ms);
}

}  // namespace

BackupPattern BackupPattern::Of(std::string_view filename) {
  BackupPattern p;
  size_t slash = filename.rfind('/');
  std::string_view base = filename;
  if (slash == std::string_view::npos) {
    p.dir = ".";
  } else {
    p.dir = slash == 0 ? "/" : std::string(filename.substr(0, slash));
    base = filename.substr(slash + 1);
  }
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) dot = base.size();
  p.prefix.assign(base.data(), dot);
  p.prefix.push_back('-');
  p.ext.assign(base.data() + dot, base.size() - dot);
  return p;
}

std::string BackupPattern::Name(WallTime t, bool local_time) const {
  auto ms_total = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs =
      static_cast<std::time_t>(ms_total >= 0 ? ms_total / 1000 : (ms_total - 999) / 1000);
  long ms = static_cast<long>(ms_total - static_cast<int64_t>(secs) * 1000);
  std::tm tm{};
  if (local_time) {
    localtime_r(&secs, &tm);
  } else {
    gmtime_r(&secs, &tm);
  }
  std::string out = dir;
  if (out.back() != '/') out.push_back('/');
  out += prefix;
  AppendDigits(out, tm.tm_year + 1900L, 4);
  out.push_back('-');
  AppendDigits(out, tm.tm_mon + 1, 2);
  out.push_back('-');
  AppendDigits(out, tm.tm_mday, 2);
  out.push_back('T');
  AppendDigits(out, tm.tm_hour, 2);
  out.push_back('-');
  AppendDigits(out, tm.tm_min, 2);
  out.push_back('-');
  AppendDigits(out, tm.tm_sec, 2);
  out.push_back('.');
  AppendDigits(out, ms, 3);
  out += ext;
  return out;
}

std::optional<WallTime> BackupPattern::StampOf(std::string_view base_name) const {
  std::string_view s = base_name;
  if (!s.starts_with(prefix)) return std::nullopt;
  s.remove_prefix(prefix.size());
  if (s.ends_with(kCompressSuffix)) s.remove_suffix(kCompressSuffix.size());
  if (!s.ends_with(ext)) return std::nullopt;
  s.remove_suffix(ext.size());
  return ParseStamp(s);
}

}  // namespace qx::rotate
