// Error values of the client, the dialer and the connection pool, compared by identity.
#pragma once

#include <string_view>

#include "platform/base/error.h"

namespace qx::http {

// "no free connections available to host"
extern const Error kErrNoFreeConns;
// The server closed the connection before the first response byte, on every attempt.
extern const Error kErrConnectionClosed;
// "connection pool strategy is not implement"
extern const Error kErrConnPoolStrategyNotImpl;
// "HostClient can't follow redirects to a different protocol, please use Client instead"
extern const Error kErrHostClientRedirectToDifferentScheme;
// "tls handshake timed out"
extern const Error kErrTLSHandshakeTimeout;
// "dialing to the given TCP address timed out"
extern const Error kErrDialTimeout;
// "couldn't find DNS entries for the given domain. Try using DialDualStack"
extern const Error kErrNoDNSEntries;

// "unsupported protocol %q. http and https are supported"
Error UnsupportedProtocolError(std::string_view scheme);

}  // namespace qx::http
