#include "framework/lib/http/client/host_dial.h"

#include <algorithm>
#include <chrono>

#include "framework/lib/http/client_errors.h"
#include "framework/lib/http/dialer.h"
#include "framework/lib/http/errors.h"
#include "platform/net/tls.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/runtime.h"

namespace qx::http::detail {

void AddMissingPort(std::string& addr, bool is_tls) {
  // An IPv6 literal holds colons of its own: it has a port only after its closing bracket.
  const bool v6_literal = !addr.empty() && addr.front() == '[' && addr.back() == ']';
  if (v6_literal || addr.find(':') == std::string::npos) {
    addr.append(is_tls ? ":443" : ":80");
  } else if (addr.back() == ':') {
    addr.append(is_tls ? "443" : "80");  // "host:" names no port: the default one
  }
}

runtime::Time HostDialer::HandshakeDeadline(runtime::Time req_deadline) const {
  const runtime::Duration write = cfg_.WriteTimeout, read = cfg_.ReadTimeout;
  if (req_deadline == runtime::kNoDeadline && write <= runtime::Duration(0) &&
      read <= runtime::Duration(0)) {
    return runtime::kNoDeadline;
  }
  const runtime::Time now = runtime::Now();
  if (write > runtime::Duration(0)) {
    const runtime::Time t = now + write;
    return req_deadline == runtime::kNoDeadline || t < req_deadline ? t : req_deadline;
  }
  if (req_deadline != runtime::kNoDeadline) return req_deadline;
  return now + read;
}

Result<std::unique_ptr<net::Conn>> HostDialer::DialAddr(const std::string& a,
                                                        runtime::Time req_deadline) {
  const runtime::Time handshake_deadline = HandshakeDeadline(req_deadline);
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
  if (handshake_deadline == runtime::kNoDeadline) {
    return std::unique_ptr<net::Conn>(std::move(*tc));
  }
  (void)(*tc)->SetDeadline(handshake_deadline);
  if (Error err = (*tc)->Handshake()) {
    (void)(*tc)->Close();
    if (http::IsTimeout(err)) return kErrTLSHandshakeTimeout;
    return err;
  }
  (void)(*tc)->SetDeadline(runtime::kNoDeadline);
  return std::unique_ptr<net::Conn>(std::move(*tc));
}

runtime::Duration HostDialer::NextShortagePause() {
  constexpr int64_t kFirst = runtime::Duration(std::chrono::milliseconds(5)).count();
  constexpr int64_t kMost = runtime::Duration(std::chrono::seconds(1)).count();
  // Tasks that fail together may each double it: the pause only reaches its cap sooner.
  int64_t pause = shortage_pause_ns_.load(std::memory_order_relaxed);
  pause = pause == 0 ? kFirst : std::min(pause * 2, kMost);
  shortage_pause_ns_.store(pause, std::memory_order_relaxed);
  return runtime::Duration(pause);
}

Result<std::unique_ptr<net::Conn>> HostDialer::Dial(runtime::Time req_deadline) {
  size_t n = addrs_.Count();
  runtime::Duration budget = cfg_.ReadTimeout + cfg_.WriteTimeout;
  if (budget <= runtime::Duration(0)) budget = std::chrono::seconds(3);
  const runtime::Time deadline = runtime::Now() + budget;
  Error last = kErrNoFreeConns;
  while (n > 0) {
    Result<std::unique_ptr<net::Conn>> c = DialAddr(addrs_.Next(), req_deadline);
    if (c) {
      if (shortage_pause_ns_.load(std::memory_order_relaxed) != 0) {
        shortage_pause_ns_.store(0, std::memory_order_relaxed);
      }
      return c;
    }
    last = c.error();
    // No other address can be dialed without a descriptor either.
    if (net::IsDescriptorShortage(last)) {
      runtime::Sleep(NextShortagePause());
      break;
    }
    if (runtime::Now() > deadline) break;
    --n;
  }
  return last;
}

}  // namespace qx::http::detail
