// The session cookie on the wire: the Set-Cookie line a store writes or an expiry sends, and
// the value a request carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/webapi/server_types.h"

namespace qx::webapi {

// The attributes a store gives the cookies it saves.
struct SessionOptions {
  std::string path = "/";
  int64_t max_age = 86400;
  std::string domain;
  bool secure = false;
  bool http_only = true;
};

// "<name>=<value>; Path=<path>[; Domain=..][; Max-Age=..][; HttpOnly][; Secure]": Max-Age only
// when positive. An expiry (expire true) is "<name>=<value>; Path=/; Max-Age=0; HttpOnly"
// whatever the options say.
std::string SetCookieLine(std::string_view name, std::string_view value, const SessionOptions& o,
                          bool expire);

// The value of the request's cookie name over all its Cookie headers, or nothing.
std::optional<std::string> RequestCookie(Request& r, std::string_view name);

}  // namespace qx::webapi
