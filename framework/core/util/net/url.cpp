#include "framework/core/util/net/url.h"

#include <curl/curl.h>

#include <memory>
#include <new>

#include "framework/core/errors/errors.h"
#include "framework/core/util/strings.h"
#include "platform/format/format.h"

namespace qx::util {
namespace {

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string UrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, flags) != CURLUE_OK || v == nullptr) return {};
  std::string out(v);
  curl_free(v);
  return out;
}

}  // namespace

qx::Result<URLParts> ParseURL(std::string_view url) {
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) throw std::bad_alloc();
  const std::string text(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return errors::Errorf("parse %q: %s", MaskURLCredentials(text), curl_url_strerror(rc));
  }
  URLParts p;
  p.scheme = ToLower(UrlPart(u.get(), CURLUPART_SCHEME));
  p.host = UrlPart(u.get(), CURLUPART_HOST);
  p.port = UrlPart(u.get(), CURLUPART_PORT);
  p.user = UrlPart(u.get(), CURLUPART_USER, CURLU_URLDECODE);
  p.password = UrlPart(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  return p;
}

std::string MaskURLCredentials(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)) + "***" + std::string(url.substr(at));
}

std::string UnbracketedHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string MaskURLUserInfo(std::string_view text) {
  std::string out;
  size_t from = 0;
  while (true) {
    size_t at = text.find("://", from);
    if (at == std::string_view::npos) break;
    size_t host = at + 3;
    size_t end = text.find_first_of(
        "/?#"
        " \"'\n\t",
        host);
    if (end == std::string_view::npos) end = text.size();
    size_t userinfo = text.substr(host, end - host).rfind('@');
    out.append(text.substr(from, host - from));
    if (userinfo != std::string_view::npos) {
      out += "***";
      from = host + userinfo;  // keeps the "@"
    } else {
      from = host;
    }
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace qx::util
