// Dial functions that reach the target through a proxy: an HTTP CONNECT proxy given as text,
// one taken from the standard proxy environment variables, or a SOCKS5 proxy.
//
// Each returns a DialFunc whose connection speaks to the target directly. Bytes the proxy sent
// after its CONNECT answer are handed out first by the returned connection, never lost.
// Credentials are sent as "Proxy-Authorization: Basic ..." (HTTP) or with the SOCKS5
// user/password method; they never appear in error texts.
#pragma once

#include <string_view>

#include "framework/lib/http/dialer.h"
#include "platform/runtime/time.h"

namespace qx::http::httpproxy {

// A fixed HTTP proxy: "host:port" or "user:password@host:port". The timeout (the default 3 s
// when 0) bounds the whole dial: the connect to the proxy and its answer to CONNECT. An answer
// that cannot be read fails with the read error itself.
DialFunc HTTPDialer(std::string_view proxy);
DialFunc HTTPDialerTimeout(std::string_view proxy, runtime::Duration timeout);

// The proxy of HTTP_PROXY / HTTPS_PROXY (or their lower-case forms) chosen by the target's
// port (443: https, else http), NO_PROXY honoured; read when the function is made. Targets
// without a proxy are dialed directly. The timeout bounds a dial as for HTTPDialerTimeout. An
// answer that cannot be read fails with the read error, or, when closing the connection after
// it fails too, "conn close err <close error> precede by read conn err <read error>".
DialFunc ProxyHTTPDialerTimeout(runtime::Duration timeout);

// A SOCKS5 proxy URL ("socks5://[user:password@]host:port", also "socks5h://"); a URL that
// cannot be used makes every dial fail with the same error.
DialFunc SocksDialer(std::string_view proxy_url);

}  // namespace qx::http::httpproxy
