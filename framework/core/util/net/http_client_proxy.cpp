// Which proxy a request of the simple HTTP client goes through, and its settings on a handle.
#include "framework/core/util/net/http_client_proxy.h"

#include "framework/core/errors/errors.h"
#include "framework/core/util/net/proxy_env.h"
#include "platform/format/format.h"

namespace qx::util::detail {
namespace {

constexpr std::string_view kSocksDefaultPort = "1080";

std::string_view DefaultPort(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "socks5" || scheme == "socks5h") return kSocksDefaultPort;
  return "80";
}

}  // namespace

std::string HostPort(const URLParts& p) {
  return p.host + ":" + (p.port.empty() ? std::string(DefaultPort(p.scheme)) : p.port);
}

qx::Result<ProxyChoice> RequestProxy(std::string_view proxy) {
  qx::Result<URLParts> parts = ParseURL(proxy);
  if (!parts) return format::Errorf("Failed to parse proxy URL: %w", parts.error());
  if (parts->scheme != "socks5" && parts->scheme != "socks5h") {
    qx::Error unknown = errors::New("proxy: unknown scheme: " + parts->scheme);
    return format::Errorf("Failed to obtain proxy dialer: %w", unknown);
  }
  ProxyChoice c;
  // The proxy resolves names, as the framework's own SOCKS5 dialer has it.
  c.kind = ProxyChoice::Kind::kSocks5Hostname;
  c.address = HostPort(*parts);
  c.has_credentials = !parts->user.empty() || !parts->password.empty();
  c.user = parts->user;
  c.password = parts->password;
  return c;
}

qx::Result<ProxyChoice> EnvironmentProxy(const ProxyTarget& target) {
  qx::Result<std::string> proxy = ProxyFromEnvironment(target.scheme, target.host, target.port);
  if (!proxy) return proxy.error();
  ProxyChoice c;
  if (proxy->empty()) return c;
  qx::Result<URLParts> parts = ParseURL(*proxy);
  if (!parts) return parts.error();
  c.kind = parts->scheme == "https"     ? ProxyChoice::Kind::kHTTPS
           : parts->scheme == "socks5"  ? ProxyChoice::Kind::kSocks5
           : parts->scheme == "socks5h" ? ProxyChoice::Kind::kSocks5Hostname
                                        : ProxyChoice::Kind::kHTTP;
  c.address = HostPort(*parts);
  c.has_credentials = !parts->user.empty() || !parts->password.empty();
  c.user = parts->user;
  c.password = parts->password;
  return c;
}

void ApplyProxy(CURL* h, const ProxyChoice& c) {
  using Kind = ProxyChoice::Kind;
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (c.kind == Kind::kDirect) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    return;
  }
  const char* scheme = c.kind == Kind::kHTTPS            ? "https://"
                       : c.kind == Kind::kSocks5         ? "socks5://"
                       : c.kind == Kind::kSocks5Hostname ? "socks5h://"
                                                         : "http://";
  const long type = c.kind == Kind::kHTTPS            ? CURLPROXY_HTTPS
                    : c.kind == Kind::kSocks5         ? CURLPROXY_SOCKS5
                    : c.kind == Kind::kSocks5Hostname ? CURLPROXY_SOCKS5_HOSTNAME
                                                      : CURLPROXY_HTTP;
  const std::string url = scheme + c.address;
  curl_easy_setopt(h, CURLOPT_PROXY, url.c_str());  // copied by libcurl
  curl_easy_setopt(h, CURLOPT_PROXYTYPE, type);
  curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, c.kind == Kind::kHTTPTunnel ? 1L : 0L);
  if (c.has_credentials) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, c.user.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, c.password.c_str());
  }
}

}  // namespace qx::util::detail
