// The proxy of one request of the simple HTTP client (internal to http_client.cpp).
//
// - RequestProxy reads a call's own proxy URL: socks5 and socks5h only, the proxy resolving
//   names; other schemes and unparsable URLs are errors in the client's wording.
// - EnvironmentProxy is the default choice: the standard proxy variables (proxy_env.h) for the
//   request's target, a direct connection when they name none.
// - ApplyProxy puts a choice on a transfer handle, always explicitly, so that the transfer
//   library never applies the environment by rules of its own.
// - HostPort is "host:port" of a parsed URL, the scheme's default port when it names none.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "framework/core/util/net/http_client.h"
#include "framework/core/util/net/url.h"
#include "platform/base/result.h"

namespace qx::util::detail {

qx::Result<ProxyChoice> RequestProxy(std::string_view proxy);

qx::Result<ProxyChoice> EnvironmentProxy(const ProxyTarget& target);

void ApplyProxy(CURL* h, const ProxyChoice& c);

std::string HostPort(const URLParts& p);

}  // namespace qx::util::detail
