// Dialing one host: each address in turn until one answers, with the TLS handshake for
// "https" hosts. Internal to the client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/lib/http/client/addr_rotation.h"
#include "framework/lib/http/client/tls_contexts.h"
#include "framework/lib/http/host_client.h"
#include "platform/base/result.h"
#include "platform/net/conn.h"
#include "platform/runtime/time.h"

namespace qx::http::detail {

// Appends the scheme's default port (":443" with TLS, else ":80") to a host that has none:
// a name or IPv4 address without ":", or a bracketed IPv6 literal ("[::1]"); an empty port
// ("host:", as a URL may write it) gets the number alone.
void AddMissingPort(std::string& addr, bool is_tls);

class HostDialer {
 public:
  // cfg must outlive the dialer.
  HostDialer(const ClientSettings& cfg, std::string addr, bool is_tls)
      : cfg_(cfg), is_tls_(is_tls), addrs_(std::move(addr)), tls_(cfg.TLSConfig) {}

  // Tries the addresses in turn, each at most once, until one gives a connection or the
  // budget (ReadTimeout + WriteTimeout, 3 s when both are zero) is spent; the last error
  // otherwise. req_deadline is the deadline of the request the connection is for
  // (runtime::kNoDeadline when it has none). A dial that finds no file descriptor left
  // (EMFILE, ENFILE) ends the tries and waits before it returns, as an accept loop does: 5 ms
  // after the first such failure, doubled after each further one up to 1 s, and back to 5 ms
  // once a dial succeeds. The callers so do not spin on a failure that only a released
  // descriptor ends.
  Result<std::unique_ptr<net::Conn>> Dial(runtime::Time req_deadline);

 private:
  // One address: the settings' Dial or the default dialer, then the TLS handshake unless the
  // dial gave a TLS connection already.
  Result<std::unique_ptr<net::Conn>> DialAddr(const std::string& a, runtime::Time req_deadline);
  // The handshake's bound: the request's deadline or now + WriteTimeout, whichever comes first,
  // else now + ReadTimeout. With none of them the handshake runs on the first read or write,
  // under the exchange's deadlines.
  runtime::Time HandshakeDeadline(runtime::Time req_deadline) const;

  // The wait after the next descriptor shortage (see Dial); 0 while dials succeed.
  runtime::Duration NextShortagePause();

  const ClientSettings& cfg_;
  const bool is_tls_;
  std::atomic<int64_t> shortage_pause_ns_{0};
  AddrRotation addrs_;
  TLSContexts tls_;
};

}  // namespace qx::http::detail
