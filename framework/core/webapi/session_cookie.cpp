#include "framework/core/webapi/session_cookie.h"

#include <vector>

#include "framework/lib/http/args.h"
#include "framework/lib/http/cookie.h"

namespace qx::webapi {

std::string SetCookieLine(std::string_view name, std::string_view value, const SessionOptions& o,
                          bool expire) {
  std::string line(name);
  line += "=";
  line += value;
  line += "; Path=" + (expire ? std::string("/") : o.path);
  if (!expire && !o.domain.empty()) line += "; Domain=" + o.domain;
  if (expire) {
    line += "; Max-Age=0";
  } else if (o.max_age > 0) {
    line += "; Max-Age=" + std::to_string(o.max_age);
  }
  if (o.http_only || expire) line += "; HttpOnly";
  if (!expire && o.secure) line += "; Secure";
  return line;
}

std::optional<std::string> RequestCookie(Request& r, std::string_view name) {
  http::KVList list;
  for (const std::string& v :
       r.header.Values("Cookie") ? *r.header.Values("Cookie") : std::vector<std::string>{}) {
    http::ParseRequestCookies(list, v);
  }
  if (const http::ArgsKV* kv = list.Find(name)) return kv->value;
  return std::nullopt;
}

}  // namespace qx::webapi
