// The simple HTTP client's TLS settings on a transfer handle (internal to http_client.cpp).
//
// - ApplyTLS puts a client's net::TLSConfig on a handle: the anchors given (and only those),
//   the client certificate and key, verification on or off, a fixed server name sent in the
//   hello and verified in place of the host dialed, and the `verify_peer` check run after the
//   ordinary verification. `tls` must outlive every connection the handle makes.
// - PerformChecked runs the transfer on the calling thread and hands back, in `*peer_check`,
//   the error `verify_peer` returned when it refused the chain (none otherwise).
#pragma once

#include <curl/curl.h>

#include "framework/core/util/net/http_client.h"
#include "platform/base/error.h"

namespace qx::util::detail {

void ApplyTLS(CURL* h, const net::TLSConfig& tls);

CURLcode PerformChecked(CURL* h, qx::Error* peer_check);

}  // namespace qx::util::detail
