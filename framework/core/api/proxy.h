// Which proxy an outbound client uses for a target, and how a proxy text is read.
//
//   if (std::optional<config::ProxyConfig> p = api::ResolveProxy(cfg, "api.example:443")) ...
//
// Contract:
// - ResolveProxy: when the entry holds any static proxy setting (HasStaticProxyConfig: a
//   `domains`, `permitted` or `denied` entry, or an `http_proxy`, `socket5_proxy` or
//   `using_proxy_env` in `default_config`), the answer of HTTPClientConfig::ValidateProxy for
//   the target; otherwise the answer of the installed ProxyResolver, or none without one.
//   Whether proxies are considered at all (`proxy.enabled`) is the caller's test.
// - ProxyDialAddr reads an `http_proxy` text for the general client: "http://" is put in
//   front of a text without "://"; errors "invalid HTTP proxy URL: <reason>" and "invalid
//   HTTP proxy URL (missing host or port): <text as prefixed>".
// - ProxyLogText: the settings' JSON form (ProxyConfig::ToJSON) for log lines, with the user
//   information of the proxy addresses left out (credentials never reach a log).
// - UpdateProxyEnvironment writes a proxy setting into the process environment:
//   HTTP_PROXY/HTTPS_PROXY from `http_proxy`, SOCKS5_PROXY from `socket5_proxy` (an empty
//   value removes them), NO_PROXY removed unless `using_proxy_env` is on.
//
// Process-wide state of this file: the ProxyResolver cell (proxy.cpp), read at every dial
// of every outbound client without a lock and replaced atomically.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/config/system_config.h"
#include "platform/base/result.h"

namespace qx::api {

// Chooses proxy settings for a target address ("host:port") of a client without static
// proxy settings; nullopt: direct. Called from any thread, many at once.
using ProxyResolver = std::function<std::optional<config::ProxyConfig>(
    const config::HTTPClientConfig& cfg, std::string_view addr)>;

// Installs the process-wide resolver (null removes it). Nothing in the framework installs one.
void SetProxyResolver(ProxyResolver resolver);

bool HasStaticProxyConfig(const config::HTTPClientConfig& cfg);
std::optional<config::ProxyConfig> ResolveProxy(const config::HTTPClientConfig& cfg,
                                                std::string_view addr);

// The part after the first "://", or the whole text, with the user information before its
// last "@" percent-decoded ("u:p%40ss@h:1" gives "u:p@ss@h:1"): the text HTTPDialer takes.
std::string StripProxyScheme(std::string_view text);

// An HTTP proxy as the general client dials it.
struct ProxyDialTarget {
  std::string address;  // host:port
  // From the URL's user information; has_credentials when user or password is non-empty
  // (the proxy then gets "Proxy-Authorization: Basic <base64 of user:password>").
  std::string user;
  std::string password;
  bool has_credentials = false;
};
Result<ProxyDialTarget> ProxyDialAddr(std::string_view proxy);

std::string ProxyLogText(const config::ProxyConfig& proxy);

void UpdateProxyEnvironment(const config::ProxyConfig& proxy);

}  // namespace qx::api
