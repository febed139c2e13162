#include "framework/lib/http/cookie.h"

#include <algorithm>

#include "framework/lib/bufferpool/object_pool.h"
#include "framework/lib/http/header_util.h"
#include "framework/lib/http/uri.h"
#include "platform/format/format.h"

namespace qx::http {

const Time kCookieExpireDelete = Time(std::chrono::seconds(1257894000));
const Error kErrNoCookies = NewError("no cookies found");

namespace {

// Trims blanks (not tabs) at both ends; with strip_quotes also one pair of enclosing quotes.
void DecodeCookieArg(std::string& dst, std::string_view src, bool strip_quotes) {
  while (!src.empty() && src.front() == ' ') src.remove_prefix(1);
  while (!src.empty() && src.back() == ' ') src.remove_suffix(1);
  if (strip_quotes && src.size() > 1 && src.front() == '"' && src.back() == '"') {
    src = src.substr(1, src.size() - 2);
  }
  dst.assign(src);
}

// The reader trims blanks and takes off one pair of enclosing quotes: a value that would lose
// either is written in quotes, so that it reads back as it stands. A tab at an end is quoted
// too: the cookie reader keeps it, but the header reader drops white space at the ends of a
// line, which is where the first or last pair of a Cookie or Set-Cookie value stands.
void AppendCookieValue(std::string& dst, std::string_view v) {
  auto ows = [](char c) { return c == ' ' || c == '\t'; };
  const bool quote = !v.empty() && (ows(v.front()) || ows(v.back()) ||
                                    (v.size() > 1 && v.front() == '"' && v.back() == '"'));
  if (quote) dst.push_back('"');
  dst.append(v);
  if (quote) dst.push_back('"');
}

// Walks a Set-Cookie text or Cookie header value one pair at a time.
class CookieScanner {
 public:
  explicit CookieScanner(std::string_view b) : b_(b) {}
  bool Next(ArgsKV& kv) {
    if (b_.empty()) return false;
    bool is_key = true;
    size_t k = 0;
    kv.key.clear();
    for (size_t i = 0; i < b_.size(); ++i) {
      char c = b_[i];
      if (c == '=' && is_key) {
        is_key = false;
        DecodeCookieArg(kv.key, b_.substr(0, i), false);
        k = i + 1;
      } else if (c == ';') {
        DecodeCookieArg(kv.value, b_.substr(k, i - k), true);
        b_ = b_.substr(i + 1);
        return true;
      }
    }
    DecodeCookieArg(kv.value, b_.substr(k), true);
    b_ = {};
    return true;
  }

 private:
  std::string_view b_;
};

int ParseFixedDigits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

bool ParseHTTPDate(std::string_view s, bool hyphens, Time* out) {
  // "Mon, 02 Jan 2006 15:04:05 GMT"
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() < 29) return false;
  bool day_ok = false;
  for (std::string_view d : kDays) day_ok |= s.substr(0, 3) == d;
  const char sep = hyphens ? '-' : ' ';
  if (!day_ok || s.substr(3, 2) != ", " || s[7] != sep || s[11] != sep || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s[25] != ' ') {
    return false;
  }
  int day = ParseFixedDigits(s, 5, 2);
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (s.substr(8, 3) == kMonths[i]) month = i + 1;
  }
  int year = ParseFixedDigits(s, 12, 4);
  int hh = ParseFixedDigits(s, 17, 2);
  int mm = ParseFixedDigits(s, 20, 2);
  int ss = ParseFixedDigits(s, 23, 2);
  std::string_view zone = s.substr(26);
  if (day < 1 || day > 31 || month == 0 || year < 0 || hh < 0 || hh > 23 || mm < 0 || mm > 59 ||
      ss < 0 || ss > 59) {
    return false;
  }
  if (hyphens) {
    if (zone.size() < 3) return false;
    for (char c : zone) {
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
  } else if (zone != "GMT") {
    return false;
  }
  // Time counts nanoseconds in 64 bits (about the years 1677 to 2262), while a date may name any
  // year from 0000 to 9999; servers often send year 9999 for "never". Such a date is clamped to
  // the nearest whole second Time can hold instead of overflowing the conversion.
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  static const int64_t kMaxSecs = duration_cast<seconds>(Time::max().time_since_epoch()).count();
  static const int64_t kMinSecs = duration_cast<seconds>(Time::min().time_since_epoch()).count();
  const int64_t secs = std::clamp<int64_t>(
      DaysFromCivil(year, month, day) * 86400 + hh * 3600 + mm * 60 + ss, kMinSecs, kMaxSecs);
  *out = Time(seconds(secs));
  return true;
}

void Cookie::Reset() {
  key_.clear();
  value_.clear();
  expire_ = Time{};
  max_age_ = 0;
  domain_.clear();
  path_.clear();
  http_only_ = false;
  secure_ = false;
  same_site_ = kCookieSameSiteDisabled;
}

void Cookie::CopyTo(const Cookie& src) {
  if (&src == this) return;
  Reset();
  key_ = src.key_;
  value_ = src.value_;
  expire_ = src.expire_;
  max_age_ = src.max_age_;
  domain_ = src.domain_;
  path_ = src.path_;
  http_only_ = src.http_only_;
  secure_ = src.secure_;
  same_site_ = src.same_site_;
}

void Cookie::SetPath(std::string_view p) {
  buf_.assign(p);
  NormalizePath(path_, buf_);
}

void Cookie::SetSameSite(CookieSameSite mode) {
  same_site_ = mode;
  if (mode == kCookieSameSiteNoneMode) secure_ = true;
}

void Cookie::AppendBytes(std::string& dst) const {
  if (!key_.empty()) {
    dst.append(key_);
    dst.push_back('=');
  }
  AppendCookieValue(dst, value_);
  if (max_age_ > 0) {
    dst.append("; max-age=");
    AppendUint(dst, max_age_);
  } else if (expire_ != Time{}) {
    dst.append("; expires=");
    AppendHTTPDate(dst, expire_);
  }
  if (!domain_.empty()) {
    dst.append("; domain=");
    AppendCookieValue(dst, domain_);
  }
  if (!path_.empty()) {
    dst.append("; path=");
    AppendCookieValue(dst, path_);
  }
  if (http_only_) dst.append("; HttpOnly");
  if (secure_) dst.append("; secure");
  switch (same_site_) {
    case kCookieSameSiteDefaultMode:
      dst.append("; SameSite");
      break;
    case kCookieSameSiteLaxMode:
      dst.append("; SameSite=Lax");
      break;
    case kCookieSameSiteStrictMode:
      dst.append("; SameSite=Strict");
      break;
    case kCookieSameSiteNoneMode:
      dst.append("; SameSite=None");
      break;
    default:
      break;
  }
}

std::string_view Cookie::HeaderValue() {
  buf_.clear();
  AppendBytes(buf_);
  return buf_;
}

std::string Cookie::String() const {
  std::string s;
  AppendBytes(s);
  return s;
}

Result<size_t> Cookie::WriteTo(io::Writer& w) { return w.Write(HeaderValue()); }

Error Cookie::Parse(std::string_view text) {
  if (text.data() != buf_.data()) buf_.assign(text);
  Reset();
  CookieScanner s(std::string_view(buf_.data(), text.size()));
  ArgsKV& kv = buf_kv_;
  if (!s.Next(kv)) return kErrNoCookies;
  key_.assign(kv.key);
  value_.assign(kv.value);
  while (s.Next(kv)) {
    if (kv.key.empty()) {
      if (kv.value.empty()) continue;
      switch (kv.value[0] | 0x20) {
        case 'h':
          if (EqualFoldToken(kv.value, "HttpOnly")) http_only_ = true;
          break;
        case 's':
          if (EqualFoldToken(kv.value, "secure")) {
            secure_ = true;
          } else if (EqualFoldToken(kv.value, "SameSite")) {
            same_site_ = kCookieSameSiteDefaultMode;
          }
          break;
        default:
          break;
      }
      continue;
    }
    switch (kv.key[0] | 0x20) {
      case 'd':
        // A repeated Domain replaces the earlier one.
        if (EqualFoldToken(kv.key, "domain")) domain_.assign(kv.value);
        break;
      case 'e':
        if (EqualFoldToken(kv.key, "expires")) {
          Time t;
          if (!ParseHTTPDate(kv.value, false, &t) && !ParseHTTPDate(kv.value, true, &t)) {
            return format::Errorf("cannot parse cookie expiry %q", kv.value);
          }
          expire_ = t;
        }
        break;
      case 'm':
        if (EqualFoldToken(kv.key, "max-age")) {
          Result<int64_t> n = ParseUint(kv.value);
          if (!n) return n.error();
          max_age_ = *n;
        }
        break;
      case 'p':
        // A repeated Path replaces the earlier one.
        if (EqualFoldToken(kv.key, "path")) path_.assign(kv.value);
        break;
      case 's':
        if (EqualFoldToken(kv.key, "SameSite") && !kv.value.empty()) {
          switch (kv.value[0] | 0x20) {
            case 'l':
              if (EqualFoldToken(kv.value, "Lax")) same_site_ = kCookieSameSiteLaxMode;
              break;
            case 'n':
              if (EqualFoldToken(kv.value, "None")) same_site_ = kCookieSameSiteNoneMode;
              break;
            case 's':
              if (EqualFoldToken(kv.value, "Strict")) {
                same_site_ = kCookieSameSiteStrictMode;
              }
              break;
            default:
              break;
          }
        }
        break;
      default:
        break;
    }
  }
  return Error();
}

namespace {

bufferpool::ObjectPool<Cookie>& CookiePool() {
  static auto* pool = new std::shared_ptr<bufferpool::ObjectPool<Cookie>>(
      bufferpool::NewObjectPool<Cookie>("cookie", [] { return std::make_unique<Cookie>(); }));
  return **pool;
}

}  // namespace

std::unique_ptr<Cookie> AcquireCookie() { return CookiePool().Get(); }

void ReleaseCookie(std::unique_ptr<Cookie> c) {
  if (c == nullptr) return;
  c->Reset();
  CookiePool().Put(std::move(c));
}

void ParseRequestCookies(KVList& list, std::string_view value) {
  CookieScanner s(value);
  ArgsKV* kv = &list.Alloc();
  while (s.Next(*kv)) {
    if (kv->key.empty() && kv->value.empty()) continue;
    kv = &list.Alloc();
  }
  list.ReleaseLast();
}

void AppendRequestCookieBytes(std::string& dst, const KVList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) dst.append("; ");
    const ArgsKV& kv = list[i];
    const std::string_view v = kv.value;
    // A value alone would name a pair when it holds "=": the "=" before it keeps it a value.
    if (!kv.key.empty() || v.find('=') != std::string_view::npos) {
      dst.append(kv.key);
      dst.push_back('=');
    }
    AppendCookieValue(dst, v);
  }
}

void AppendResponseCookieBytes(std::string& dst, const KVList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) dst.append("; ");
    dst.append(list[i].value);
  }
}

void GetCookieKey(std::string& dst, std::string_view text) {
  size_t n = text.find('=');
  if (n != std::string_view::npos) text = text.substr(0, n);
  DecodeCookieArg(dst, text, false);
}

}  // namespace qx::http
