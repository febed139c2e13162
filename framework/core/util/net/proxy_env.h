// The proxy that the standard proxy environment variables choose for one request.
//
//   Result<std::string> proxy = util::ProxyFromEnvironment("https", "api.example.org", "");
//   // "http://proxy:3128", or "" for a direct connection
//
// Rules:
// - "https" requests use HTTPS_PROXY, else https_proxy; "http" requests use HTTP_PROXY, else
//   http_proxy, except that HTTP_PROXY is ignored when REQUEST_METHOD is set (a CGI process,
//   where a request header "Proxy" would arrive as HTTP_PROXY). Other schemes: no proxy.
// - "localhost" and loopback addresses never go through a proxy.
// - NO_PROXY (else no_proxy) is a comma-separated list; "*" excludes every host. An entry may
//   carry a port (then only that port, the scheme's default counting, is excluded), be an IP
//   address, an address block in CIDR form, or a domain: "example.org" (and "*.example.org")
//   excludes that name and its subdomains, ".example.org" only its subdomains. Names compare
//   without regard to case.
// - A proxy value without "://" is taken as "http://" and the value. The schemes "http",
//   "https", "socks5" and "socks5h" are known; another gives the error
//   `invalid proxy address "<value>": unsupported scheme "<scheme>"`.
// The environment is read through qx::process at each call, so a change made at start-up
// (the outbound client settings may set these variables) applies to later requests.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qx::util {

// The proxy URL for a request to host (no brackets) and port (empty: the scheme's default),
// or "" for none.
qx::Result<std::string> ProxyFromEnvironment(std::string_view scheme, std::string_view host,
                                             std::string_view port);

}  // namespace qx::util
