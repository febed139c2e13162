// Outbound HTTP clients built from one `http_client` entry of the system configuration.
//
//   config::HTTPClientConfig cfg = config::GetHTTPClientConfig(*global::Env()->GetSystemConfig(),
//                                                               "default");
//   std::unique_ptr<http::Client> client = api::GetPooledClient(&cfg);
//
// Contract:
// - GetClientTLSConfig builds client TLS settings from a TLS record: trust anchors from
//   `ca_file` when it names an existing file (text that is not a certificate is passed over),
//   else the system trust store; a client certificate from `cert_file` (".p12"/".pfx" as
//   PKCS#12 with `cert_password`; else a PEM pair with `key_file`; else the same path with
//   ".p12" beside it, which is then written back into `cert_file`); verification off with
//   `skip_insecure_verify` or `bypass_malformed_cert` (the latter accepts every peer);
//   `skip_domain_verify` adds a chain check against the roots on top of the ordinary
//   verification. The server name sent is `default_domain` when set, otherwise the host
//   dialed. A PKCS#12 leaf is also trusted as a root. Errors: a file that cannot be read,
//   "load pem cert: ...", "read p12 cert: ...", "parse p12 cert: ...".
// - SimpleGetTLSConfig never fails: on an error (or without a record) it gives settings
//   without client certificate that verify the peer against the system trust store under the
//   host dialed, unless the record switches verification off.
// - GetPooledClient makes a fast client: no Name, the TLS settings above, read and write
//   timeouts from `read_timeout`/`write_timeout` (60 s when empty or unreadable), the
//   connection limit and buffer sizes as configured (0: the client's defaults), and a dial
//   step that picks per target, when `proxy.enabled` is on, the proxy of ResolveProxy: an
//   `http_proxy` (scheme stripped; user and password are its credential), a `socket5_proxy`
//   URL, or the proxy environment variables (`using_proxy_env`, `dial_timeout`); otherwise a
//   direct IPv4 connect bounded by `dial_timeout` (2 s by default). A null config raises
//   "client config is nil".
// - ResolveProxy: the answer of HTTPClientConfig::ValidateProxy when the entry holds any
//   static proxy setting (HasStaticProxyConfig), else none.
// - UpdateProxyEnvironment writes a proxy setting into the process environment:
//   HTTP_PROXY/HTTPS_PROXY from `http_proxy`, SOCKS5_PROXY from `socket5_proxy` (an empty
//   value removes them), NO_PROXY removed unless `using_proxy_env` is on.
// - RegisterDefaultClientsInit registers the init callback that builds the default fast client
//   from the entry "default" (DefaultPooledClient) and, with `proxy.enabled` and
//   `proxy.override_system_proxy_env` on, applies UpdateProxyEnvironment to
//   `proxy.default_config`.
//
// Process-wide state of this package: the default fast client (client_factory.cpp), set once
// by the init callback before any client is used.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/config/system_config.h"
#include "framework/lib/http/client.h"
#include "platform/base/result.h"
#include "platform/net/tls.h"

namespace qx::api {

Result<net::TLSConfig> GetClientTLSConfig(config::TLSConfig& tls);
net::TLSConfig SimpleGetTLSConfig(config::TLSConfig* tls);

std::unique_ptr<http::Client> GetPooledClient(const config::HTTPClientConfig* cfg);

bool HasStaticProxyConfig(const config::HTTPClientConfig& cfg);
std::optional<config::ProxyConfig> ResolveProxy(const config::HTTPClientConfig& cfg,
                                                std::string_view addr);
// The part after the first "://", or the whole text.
std::string_view StripProxyScheme(std::string_view text);

void UpdateProxyEnvironment(const config::ProxyConfig& proxy);

void RegisterDefaultClientsInit();
// The default fast client, or null before the init callback ran.
http::Client* DefaultPooledClient();

}  // namespace qx::api
