// TCPDialer: TCP connections to "host:port" with a DNS cache, a limit of dials in progress
// and one fixed error for a dial that runs out of time; the process-wide default dialer
// behind Dial, DialTimeout, DialDualStack and DialDualStackTimeout; pooled timers.
//
// The DNS cache is keyed by the address text and the family choice (IPv4 only, or IPv4 and
// IPv6), so dials with and without dual stack never share answers. The lookup is bounded by
// the dial's deadline. Successive dials to one host begin at successive resolved addresses;
// a refused address is followed by the next one within the same dial.
//
// A dialer's slot limit, cache default and cache cleaner (a task that drops answers older than
// twice DNSCacheDuration, every second) come with its first dial in a Run.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/net/addr.h"
#include "platform/net/conn.h"
#include "platform/runtime/time.h"
#include "platform/runtime/timer.h"

namespace qx::http {

// Dials an address of the form host, colon, port.
using DialFunc = std::function<Result<std::unique_ptr<net::Conn>>(std::string_view addr)>;

// Resolves host names; none means the system resolver.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // The addresses of host (port 0), in the resolver's order, found before the deadline.
  virtual Result<std::vector<net::Addr>> LookupIPAddr(std::string_view host,
                                                      runtime::Time deadline) = 0;
};

namespace detail {
struct DialerState;
}  // namespace detail

class TCPDialer {
 public:
  // Most dials in progress at once; 0 or less means no limit.
  int Concurrency = 0;
  // Local address to dial from (empty: any).
  net::Addr LocalAddr;
  std::shared_ptr<http::Resolver> Resolver;
  // Age after which a cached answer is looked up again; 0 means one minute.
  runtime::Duration DNSCacheDuration{0};

  TCPDialer();
  ~TCPDialer();
  TCPDialer(const TCPDialer&) = delete;
  TCPDialer& operator=(const TCPDialer&) = delete;

  // IPv4 only, 3 s.
  Result<std::unique_ptr<net::Conn>> Dial(std::string_view addr);
  Result<std::unique_ptr<net::Conn>> DialTimeout(std::string_view addr, runtime::Duration timeout);
  // IPv4 and IPv6, 3 s.
  Result<std::unique_ptr<net::Conn>> DialDualStack(std::string_view addr);
  Result<std::unique_ptr<net::Conn>> DialDualStackTimeout(std::string_view addr,
                                                          runtime::Duration timeout);

  // The number of cached answers (for tests).
  size_t CacheSize() const;

 private:
  Result<std::unique_ptr<net::Conn>> DoDial(std::string_view addr, bool dual_stack,
                                            runtime::Duration timeout);
  std::shared_ptr<detail::DialerState> st_;
};

inline constexpr runtime::Duration kDefaultDialTimeout = std::chrono::seconds(3);

// The process-wide default dialer (Concurrency 1000).
TCPDialer& DefaultDialer();
Result<std::unique_ptr<net::Conn>> Dial(std::string_view addr);
Result<std::unique_ptr<net::Conn>> DialTimeout(std::string_view addr, runtime::Duration timeout);
Result<std::unique_ptr<net::Conn>> DialDualStack(std::string_view addr);
Result<std::unique_ptr<net::Conn>> DialDualStackTimeout(std::string_view addr,
                                                        runtime::Duration timeout);

// A started timer from the pool (or a new one); its channel receives the time once d passed.
std::unique_ptr<runtime::Timer> AcquireTimer(runtime::Duration d);
// Stops the timer, drains a fired signal and pools it.
void ReleaseTimer(std::unique_ptr<runtime::Timer> t);

// True when the error, or one it wraps, is a reset or broken connection.
bool IsConnectionReset(const Error& err);

}  // namespace qx::http
