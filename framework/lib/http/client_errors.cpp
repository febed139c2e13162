#include "framework/lib/http/client_errors.h"

#include "platform/format/format.h"

namespace qx::http {

const Error kErrNoFreeConns = NewError("no free connections available to host");
const Error kErrConnectionClosed = NewError(
    "the server closed connection before returning the first response byte. Make sure the "
    "server returns 'Connection: close' response header before closing the connection");
const Error kErrConnPoolStrategyNotImpl = NewError("connection pool strategy is not implement");
const Error kErrHostClientRedirectToDifferentScheme = NewError(
    "HostClient can't follow redirects to a different protocol, please use Client instead");
const Error kErrTLSHandshakeTimeout = NewError("tls handshake timed out");
const Error kErrDialTimeout = NewError("dialing to the given TCP address timed out");
const Error kErrNoDNSEntries =
    NewError("couldn't find DNS entries for the given domain. Try using DialDualStack");

Error UnsupportedProtocolError(std::string_view scheme) {
  return format::Errorf("unsupported protocol %q. http and https are supported", scheme);
}

}  // namespace qx::http
