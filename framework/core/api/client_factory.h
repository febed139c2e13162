// Outbound HTTP clients built from one `http_client` entry of the system configuration.
//
//   config::HTTPClientConfig cfg = config::GetHTTPClientConfig(*global::Env()->GetSystemConfig(),
//                                                               "default");
//   std::unique_ptr<http::Client> client = api::GetPooledClient(&cfg);      // the fast client
//   std::unique_ptr<util::HTTPClient> general = *api::NewHTTPClient(&cfg);  // the general one
//   util::HTTPResult res;
//   Error err = util::ExecuteRequestWithCatchFlag(general.get(), request, &res, true);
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
//   dialed. A PKCS#12 leaf is also trusted as a root and, with the debug switch on, described
//   on standard output (PrintCertInfo). Errors: a file that cannot be read, "load pem cert:
//   ...", "read p12 cert: ...", "parse p12 cert: ...", and anchors or a pair that do not load.
//   The system trust store is not read here: the first TLS connection that needs it reads it.
// - SimpleGetTLSConfig never fails: on an error (or without a record) it gives settings
//   without client certificate that verify the peer against the system trust store under the
//   host dialed, unless the record switches verification off.
// - GetPooledClient makes a fast client: no Name, the TLS settings above, read and write
//   timeouts from `read_timeout`/`write_timeout` (60 s when empty or unreadable), the
//   connection limit and buffer sizes as configured (0: the client's defaults), and a dial
//   step that picks per target, when `proxy.enabled` is on, the proxy of ResolveProxy (logged
//   at debug level as "using proxy: <ProxyLogText> for addr: <target>"): an `http_proxy`
//   (scheme stripped; user and password are its credential), a `socket5_proxy` URL, or the
//   proxy environment variables (`using_proxy_env`, `dial_timeout`); otherwise a direct IPv4
//   connect bounded by `dial_timeout` (2 s by default). A null config raises "client config
//   is nil".
// - NewHTTPClient makes a general client (util::HTTPClient): a whole call bounded by
//   `timeout` (60 s), a connect (with the proxy's and the TLS handshake) by `dial_timeout`
//   (2 s), `max_connection_per_host` connections per target (0: no limit), the buffer sizes
//   (0: the transfer library's), the TLS settings of SimpleGetTLSConfig, and per target, when
//   `proxy.enabled` is on and ResolveProxy chooses (logged at info level as for the fast
//   client): an `http_proxy` read by ProxyDialAddr (its error fails the call) and tunnelled
//   through with CONNECT, the user information sent as Basic Proxy-Authorization; a
//   `socket5_proxy` as the bare address (host:port, no credentials) of a SOCKS5 proxy that
//   resolves the target's name; with `using_proxy_env`, the proxy the environment names for
//   the target (as an https request when its port is "443", else as http), tunnelled
//   through with CONNECT with its URL's user information; none found, or no proxy chosen:
//   a direct connect. The error is always empty; a null config raises "client config is
//   nil".
// - RegisterDefaultClientsInit registers the init callback that builds the default fast client
//   and the default general client from the entry "default" (DefaultPooledClient,
//   DefaultHTTPClient) and, with `proxy.enabled` and `proxy.override_system_proxy_env` on,
//   logs the settings (ProxyLogText, debug level) and applies UpdateProxyEnvironment to
//   `proxy.default_config`. The general client is made from the entry at the first
//   DefaultHTTPClient call (making one opens libcurl); DefaultHTTPClient is safe from any
//   thread.
//
// Process-wide state of this package: the default clients (client_factory.cpp), set by the
// init callback before any client is used, and the ProxyResolver cell (proxy.h).
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/api/cert_info.h"
#include "framework/core/api/proxy.h"
#include "framework/core/config/system_config.h"
#include "framework/core/util/net/http_client.h"
#include "framework/lib/http/client.h"
#include "platform/base/result.h"
#include "platform/net/tls.h"

namespace qx::api {

Result<net::TLSConfig> GetClientTLSConfig(config::TLSConfig& tls);
net::TLSConfig SimpleGetTLSConfig(config::TLSConfig* tls);

std::unique_ptr<http::Client> GetPooledClient(const config::HTTPClientConfig* cfg);
Result<std::unique_ptr<util::HTTPClient>> NewHTTPClient(const config::HTTPClientConfig* cfg);

void RegisterDefaultClientsInit();
// The default clients, or null before the init callback ran.
http::Client* DefaultPooledClient();
util::HTTPClient* DefaultHTTPClient();

}  // namespace qx::api
