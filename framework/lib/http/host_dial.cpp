#include "framework/lib/http/host_dial.h"

#include "framework/lib/http/client_errors.h"
#include "framework/lib/http/dialer.h"
#include "framework/lib/http/errors.h"
#include "platform/net/tls.h"
#include "platform/runtime/errors.h"

namespace qx::http::detail {

void AddMissingPort(std::string& addr, bool is_tls) {
  // An IPv6 literal holds colons of its own: it has a port only after its closing bracket.
  const bool v6_literal = !addr.empty() && addr.front() == '[' && addr.back() == ']';
  if (v6_literal || addr.find(':') == std::string::npos) addr.append(is_tls ? ":443" : ":80");
}

Result<std::unique_ptr<net::Conn>> HostDialer::DialAddr(const std::string& a) {
  const runtime::Duration timeout = cfg_.WriteTimeout;
  const runtime::Time handshake_deadline = runtime::Now() + timeout;
  Result<std::unique_ptr<net::Conn>> c = kErrDialTimeout;
  if (cfg_.Dial) {
    c = cfg_.Dial(a);
  } else {
    std::string full = a;
    AddMissingPort(full, is_tls_);
    c = cfg_.DialDualStack ? http::DialDualStack(full) : http::Dial(full);
  }
  if (!c) return c.error();
  if (*c == nullptr) throw Panic("BUG: DialFunc returned (nil, nil)");
  if (!is_tls_ || (*c)->IsTLS()) return c;
  Result<std::shared_ptr<net::TLSContext>> ctx = tls_.For(a);
  if (!ctx) {
    (void)(*c)->Close();
    return ctx.error();
  }
  Result<std::unique_ptr<net::TLSConn>> tc = net::TLSClient(std::move(*c), *ctx);
  if (!tc) return tc.error();
  if (timeout <= runtime::Duration(0)) return std::unique_ptr<net::Conn>(std::move(*tc));
  (void)(*tc)->SetDeadline(handshake_deadline);
  if (Error err = (*tc)->Handshake()) {
    (void)(*tc)->Close();
    if (runtime::IsTimeout(err) || http::IsTimeout(err)) return kErrTLSHandshakeTimeout;
    return err;
  }
  (void)(*tc)->SetDeadline(runtime::kNoDeadline);
  return std::unique_ptr<net::Conn>(std::move(*tc));
}

Result<std::unique_ptr<net::Conn>> HostDialer::Dial() {
  size_t n = addrs_.Count();
  runtime::Duration budget = cfg_.ReadTimeout + cfg_.WriteTimeout;
  if (budget <= runtime::Duration(0)) budget = std::chrono::seconds(3);
  const runtime::Time deadline = runtime::Now() + budget;
  Error last = kErrNoFreeConns;
  while (n > 0) {
    Result<std::unique_ptr<net::Conn>> c = DialAddr(addrs_.Next());
    if (c) return c;
    last = c.error();
    if (runtime::Now() > deadline) break;
    --n;
  }
  return last;
}

}  // namespace qx::http::detail
