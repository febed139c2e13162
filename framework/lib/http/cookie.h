// Cookie: one cookie with its attributes, its Set-Cookie text form and parser, and the
// helpers that split and join the name/value pairs of a Cookie request header.
//
// The byte fields belong to the cookie: setters copy, getters return views valid until the
// next change. One task uses a cookie at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/lib/http/args.h"
#include "framework/lib/http/conv.h"
#include "platform/base/error.h"
#include "platform/io/io.h"

namespace qx::http {

enum CookieSameSite : int64_t {
  kCookieSameSiteDisabled = 0,     // no SameSite attribute
  kCookieSameSiteDefaultMode = 1,  // "SameSite" without a value
  kCookieSameSiteLaxMode = 2,
  kCookieSameSiteStrictMode = 3,
  kCookieSameSiteNoneMode = 4,
};

// No expiry (the zero point in time).
inline const Time kCookieExpireUnlimited{};
// 2009-11-10 23:00:00 UTC: tells a client to delete the cookie at once.
extern const Time kCookieExpireDelete;

// "no cookies found": parsing an empty Set-Cookie text.
extern const Error kErrNoCookies;

class Cookie {
 public:
  void Reset();
  // This cookie becomes a copy of src.
  void CopyTo(const Cookie& src);

  // Appends the Set-Cookie text: key "=" value, then "; max-age=N" (or "; expires=date"),
  // "; domain=", "; path=", "; HttpOnly", "; secure" and the SameSite part. A value, domain
  // or path with a blank or a tab at either end or in enclosing quotes (which Parse or the
  // header reader takes off) is written in one more pair of quotes; nothing else is quoted.
  void AppendBytes(std::string& dst) const;
  // The Set-Cookie text, built in the cookie's scratch storage.
  std::string_view HeaderValue();
  std::string String() const;
  Result<size_t> WriteTo(io::Writer& w);

  // Fills the cookie from a Set-Cookie text. A repeated attribute replaces the earlier one.
  Error Parse(std::string_view text);
  Error ParseBytes(std::string_view text) { return Parse(text); }

  std::string_view Key() const { return key_; }
  void SetKey(std::string_view k) { key_.assign(k); }
  std::string_view Value() const { return value_; }
  void SetValue(std::string_view v) { value_.assign(v); }
  std::string_view Domain() const { return domain_; }
  void SetDomain(std::string_view d) { domain_.assign(d); }
  std::string_view Path() const { return path_; }
  // Stores the path normalised as a URI path is.
  void SetPath(std::string_view p);
  Time Expire() const { return expire_; }
  void SetExpire(Time t) { expire_ = t; }
  int64_t MaxAge() const { return max_age_; }
  void SetMaxAge(int64_t seconds) { max_age_ = seconds; }
  bool HTTPOnly() const { return http_only_; }
  void SetHTTPOnly(bool v) { http_only_ = v; }
  bool Secure() const { return secure_; }
  void SetSecure(bool v) { secure_ = v; }
  CookieSameSite SameSite() const { return same_site_; }
  // None also sets Secure.
  void SetSameSite(CookieSameSite mode);

 private:
  std::string key_;
  std::string value_;
  Time expire_{};
  int64_t max_age_ = 0;
  std::string domain_;
  std::string path_;
  bool http_only_ = false;
  bool secure_ = false;
  CookieSameSite same_site_ = kCookieSameSiteDisabled;
  ArgsKV buf_kv_;
  std::string buf_;
};

std::unique_ptr<Cookie> AcquireCookie();
void ReleaseCookie(std::unique_ptr<Cookie> c);

// Appends the pairs of a Cookie header value to list; pairs with an empty key and an empty
// value are left out.
void ParseRequestCookies(KVList& list, std::string_view value);
// Appends the pairs as a Cookie header value: "key=value" (the value alone for an empty key,
// "=value" when it holds "="), separated by "; ". A value with a blank or a tab at either end
// or in enclosing quotes is written in one more pair of quotes. What a pair list from
// ParseRequestCookies writes reads back to the same pairs.
void AppendRequestCookieBytes(std::string& dst, const KVList& list);
// Appends the values of the pairs (whole Set-Cookie texts) separated by "; ".
void AppendResponseCookieBytes(std::string& dst, const KVList& list);
// Replaces dst by the name of a Set-Cookie text: before the first "=", blanks trimmed.
void GetCookieKey(std::string& dst, std::string_view text);

// Parses an HTTP date ("Tue, 10 Nov 2009 23:00:00 GMT"); with hyphens the day, month and year
// are joined by "-" and any zone name is accepted as UTC. A date outside what Time holds (about
// 1677 to 2262, e.g. year 9999 meaning "never") reads as the nearest time Time holds.
bool ParseHTTPDate(std::string_view s, bool hyphens, Time* out);

}  // namespace qx::http
