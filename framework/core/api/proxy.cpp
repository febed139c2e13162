#include "framework/core/api/proxy.h"

#include <atomic>
#include <memory>

#include "framework/core/errors/errors.h"
#include "framework/core/util/net/url.h"
#include "framework/lib/http/conv.h"
#include "platform/format/format.h"
#include "platform/process/environ.h"

namespace qx::api {
namespace {

// The installed resolver; null for none.
std::atomic<std::shared_ptr<const ProxyResolver>> g_resolver;

// The proxy text without "user:password@".
std::string WithoutUserInfo(std::string_view text) {
  const size_t scheme = text.find("://");
  const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = text.find_first_of("/?#", start);
  const std::string_view authority =
      text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
}

}  // namespace

void SetProxyResolver(ProxyResolver resolver) {
  g_resolver.store(resolver ? std::make_shared<const ProxyResolver>(std::move(resolver))
                            : std::shared_ptr<const ProxyResolver>());
}

bool HasStaticProxyConfig(const config::HTTPClientConfig& cfg) {
  const config::HTTPClientProxyConfig& p = cfg.proxy;
  return !p.domains.empty() || !p.permitted.empty() || !p.denied.empty() ||
         !p.default_config.http_proxy.empty() || !p.default_config.socket5_proxy.empty() ||
         p.default_config.using_proxy_env;
}

std::optional<config::ProxyConfig> ResolveProxy(const config::HTTPClientConfig& cfg,
                                                std::string_view addr) {
  if (HasStaticProxyConfig(cfg)) return cfg.ValidateProxy(addr);
  std::shared_ptr<const ProxyResolver> resolver = g_resolver.load();
  if (resolver) return (*resolver)(cfg, addr);
  return std::nullopt;
}

std::string StripProxyScheme(std::string_view text) {
  if (size_t s = text.find("://"); s != std::string_view::npos) text.remove_prefix(s + 3);
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  // The URL escapes what the user name and password hold; the proxy checks them as they are.
  std::string out;
  http::DecodeArgAppendNoPlus(out, text.substr(0, at));
  out.append(text.substr(at));
  return out;
}

Result<ProxyDialTarget> ProxyDialAddr(std::string_view proxy) {
  std::string text(proxy);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  Result<util::URLParts> u = util::ParseURL(text);
  if (!u) return format::Errorf("invalid HTTP proxy URL: %w", u.error());
  if (u->host.empty() || u->port.empty()) {
    return errors::Errorf("invalid HTTP proxy URL (missing host or port): %v",
                          WithoutUserInfo(text));
  }
  ProxyDialTarget t;
  t.address = u->host + ":" + u->port;
  t.user = std::move(u->user);
  t.password = std::move(u->password);
  t.has_credentials = !t.user.empty() || !t.password.empty();
  return t;
}

std::string ProxyLogText(const config::ProxyConfig& proxy) {
  config::ProxyConfig shown = proxy;
  shown.http_proxy = WithoutUserInfo(proxy.http_proxy);
  shown.socket5_proxy = WithoutUserInfo(proxy.socket5_proxy);
  return shown.ToJSON();
}

void UpdateProxyEnvironment(const config::ProxyConfig& proxy) {
  auto set = [](std::string_view name, const std::string& value) {
    IgnoreError(value.empty() ? process::Unsetenv(name) : process::Setenv(name, value));
  };
  set("HTTP_PROXY", proxy.http_proxy);
  set("HTTPS_PROXY", proxy.http_proxy);
  set("SOCKS5_PROXY", proxy.socket5_proxy);
  if (!proxy.using_proxy_env) IgnoreError(process::Unsetenv("NO_PROXY"));
}

}  // namespace qx::api
