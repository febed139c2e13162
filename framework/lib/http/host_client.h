// HostClient: the HTTP/1.1 client of one host (one address, or several joined by ","), with
// a pool of keep-alive connections.
//
// Do sends a request and reads the answer: it reuses an idle connection (the one released
// longest ago with ConnPoolStrategy kFIFO, the one released last with kLIFO; one dialed on
// the caller's processor thread first, see client/idle_conns.h), dials a new one below MaxConns,
// or, at the limit, waits up to MaxConnWaitTimeout for one to be released. An idle connection
// on which something came while it lay idle (an answer nobody asked for, the server's end) is
// closed unused instead (net::Conn::InputPending; connections that cannot tell are reused).
// Failed attempts are repeated up to MaxIdemponentCallAttempts when RetryIf (by default: GET,
// HEAD and PUT) accepts the request; a connection that ended before the first response byte
// is also repeated for any request when it was a reused keep-alive connection (the server may
// have closed it while it was idle), never when it was fresh. A request whose body is a
// stream is never repeated, nor is an attempt that timed out. With resend_on_idle_close, such
// an end of a reused connection also earns the request one more attempt beyond that limit, on
// a newly dialed connection, when RetryIf (or the default rule) accepts it. The request timeout
// (Request::Timeout, DoTimeout) bounds the whole exchange: the wait for a connection and every
// attempt share one deadline. ReadTimeout and WriteTimeout bound each attempt's read and
// write.
//
// The settings are read at the first Do; changes made afterwards are not seen. One idle
// cleaner task per HostClient runs while it has connections; the HostClient's state outlives
// the object as long as that task needs it. A HostClient must not be copied.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/lib/http/dialer.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "platform/base/error.h"
#include "platform/net/tls.h"
#include "platform/runtime/per_processor.h"
#include "platform/runtime/time.h"

namespace qx::http {

enum class ConnPoolStrategyType : int { kFIFO = 0, kLIFO = 1 };

using RetryIfFunc = std::function<bool(Request&)>;
using TransportFunc = std::function<Error(Request&, Response&)>;

// The settings shared by Client and HostClient. Zero values mean the defaults.
struct ClientSettings {
  // User-Agent of requests without one; empty means "httpclient" unless
  // NoDefaultUserAgentHeader.
  std::string Name;
  bool NoDefaultUserAgentHeader = false;
  // Dials "host:port"; none means the default dialer (3 s).
  DialFunc Dial;
  // With the default dialing: IPv6 as well as IPv4.
  bool DialDualStack = false;
  // Template of the TLS settings of "https" hosts; none means verification against the
  // system trust store with the host's name.
  std::shared_ptr<const net::TLSConfig> TLSConfig;
  // An idle connection older than this is closed; 0 or less means 10 s.
  runtime::Duration MaxIdleConnDuration{0};
  // 0 means unlimited; an older connection serves one more request with Connection: close.
  runtime::Duration MaxConnDuration{0};
  // Attempts per request, the first included; 0 or less means 5.
  int MaxIdemponentCallAttempts = 0;
  // Sizes of the buffered reader and writer over a connection; 0 or less means 4096.
  int ReadBufferSize = 0;
  int WriteBufferSize = 0;
  // Our own: how large the reader's buffer may grow for a header block or trailer that does
  // not fit in ReadBufferSize; one larger than this fails with the small-buffer error. 0 or
  // less means no growth. A grown buffer goes back to ReadBufferSize when its connection is
  // released to the pool or closed.
  int read_buffer_limit = 0;
  runtime::Duration ReadTimeout{0};
  runtime::Duration WriteTimeout{0};
  // Largest response body (raw, and decoded by GetRawBody); 0 means none.
  int64_t MaxResponseBodySize = 0;
  bool DisableHeaderNamesNormalizing = false;
  bool DisablePathNormalizing = false;
  // How long a request may wait for a free connection at the limit; 0 means no waiting.
  runtime::Duration MaxConnWaitTimeout{0};
  RetryIfFunc RetryIf;
  // Our own: a request whose reused connection ended before any byte of the answer came (the
  // server's end, or a reset while the request was written or before the answer; never a
  // timeout) is sent once more, on a newly dialed connection, whatever
  // MaxIdemponentCallAttempts allows, when RetryIf (else the rule GET, HEAD, PUT) accepts it,
  // its body is not a stream and its timeout has not passed. A server may close a connection
  // that lay idle for its keep-alive timeout just as a request goes out on it. Below
  // MaxConns only: at the limit that attempt fails with the no-free-connections error.
  bool resend_on_idle_close = false;
  // Any other value fails every exchange that finds an idle connection.
  ConnPoolStrategyType ConnPoolStrategy = ConnPoolStrategyType::kFIFO;
  // Responses keep their body as a stream over the connection; the connection goes back to
  // the pool once the stream was read to its end and closed.
  bool StreamResponseBody = false;
};

namespace detail {
struct HostState;
struct BufioPools;
}  // namespace detail

class HostClient : public ClientSettings {
 public:
  // "host:port", or several joined by ",".
  std::string Addr;
  bool IsTLS = false;
  // Connections of this host; 0 or less means 512.
  int MaxConns = 0;
  // Keep message contents out of header parse errors.
  bool SecureErrorLogMessage = false;
  // When set, exchanges are handed to it.
  TransportFunc Transport;

  HostClient();
  ~HostClient();
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;

  Error Do(Request& req, Response& resp);
  // A null response: one from the library's own pool is used and given back.
  Error Do(Request& req, Response* resp);
  Error DoTimeout(Request& req, Response& resp, runtime::Duration timeout);

  // Connections open or being dialed.
  int ConnsCount();
  // Idle connections.
  int IdleConnsCount();
  // Closes the idle connections now (see Client::CloseIdleConnections).
  void CloseIdleConnections();
  int PendingRequests();
  // Calls of Client::Do in flight on this host.
  int PendingClientRequests() const { return static_cast<int>(pending_client_requests_.Sum()); }
  // Seconds since the library was loaded, at the last exchange.
  uint32_t LastUseTime();

 private:
  friend class Client;
  // Do; with `resp_reset` the caller reset resp just before (see HostState::Do).
  Error Send(Request& req, Response& resp, bool resp_reset);
  void UseSharedPools(std::shared_ptr<detail::BufioPools> pools);
  detail::HostState* State();
  void Init();

  std::once_flag init_;
  std::shared_ptr<detail::HostState> st_;
  // st_ once Init has made it: read by every call, so that none but the first few goes
  // through init_.
  std::atomic<detail::HostState*> ready_{nullptr};
  std::shared_ptr<detail::BufioPools> shared_pools_;
  runtime::PerProcessorCounter pending_client_requests_;
};

}  // namespace qx::http
