// The state of one HostClient behind its first Do: its settings, its connections (open,
// idle and being dialed, up to max_conns), the requests waiting for one, and the exchange.
// Internal to the client.
//
// Lifetime: shared by the HostClient, its idle cleaner task and the streams of responses
// still being read, so it outlives the HostClient as long as those need it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "framework/lib/http/client/bufio_pools.h"
#include "framework/lib/http/client/client_conn.h"
#include "framework/lib/http/client/conn_waiters.h"
#include "framework/lib/http/client/host_dial.h"
#include "framework/lib/http/client/idle_conns.h"
#include "framework/lib/http/client/writer_shelf.h"
#include "framework/lib/http/host_client.h"
#include "framework/lib/http/request.h"
#include "framework/lib/http/response.h"
#include "platform/runtime/per_processor.h"

namespace qx::http::detail {

// The fixed settings of one host, taken at the first Do.
struct HostSettings {
  ClientSettings cfg;
  std::string addr;
  bool is_tls = false;
  int max_conns = 512;
  bool secure_error_log_message = false;
  TransportFunc transport;
  std::string client_name;
  bool has_client_name = false;
  runtime::Duration idle_limit{std::chrono::seconds(10)};
};

struct HostState : std::enable_shared_from_this<HostState> {
  HostState(HostSettings s, std::shared_ptr<BufioPools> pools);
  ~HostState();

  // One request to its end (host_exchange.cpp): attempts until one succeeds or the retry rule
  // ends them. The request's timeout bounds the whole exchange, every attempt and the wait
  // for a connection. A failed attempt that allows a retry is tried again, up to
  // `max_attempts`, while the deadline lasts, for a request that RetryIf (else: GET, HEAD,
  // PUT) allows or one whose reused connection ended before the answer (io::kEOF); never for
  // a body stream. With resend_on_idle_close, such an end on a reused connection is sent once
  // more on a newly dialed connection without counting as an attempt. io::kEOF is given as
  // kErrConnectionClosed. With `resp_reset` the caller reset resp just before and set only
  // its switches since: the first attempt does not reset it again.
  Error Do(Request& req, Response& resp, int max_attempts, bool resp_reset = false);

  // One try of one request.
  struct Attempt {
    bool retry = false;   // the call may be tried again
    bool reused = false;  // it ran on an idle keep-alive connection
    Error err;
  };
  // `deadline` is the exchange's: the request's Timeout after a reading of the clock made
  // before the call (runtime::kNoDeadline for none). An attempt that timed out allows no
  // retry. With `fresh` the attempt dials a connection of its own rather than take an idle
  // one (at the limit it fails with kErrNoFreeConns). With `resp_reset` resp is as a reset
  // left it but for its switches, and is not reset again.
  Attempt DoNonNil(Request& req, Response& resp, runtime::Time deadline, bool fresh = false,
                   bool resp_reset = false);

  int ConnsCount();
  // Closes every idle connection.
  void CloseIdleConns();

  const HostSettings set;
  const ClientSettings& cfg = set.cfg;

  std::atomic<uint32_t> last_use_time{0};
  runtime::PerProcessorCounter pending_requests;
  IdleConns<ClientConn> idle;

 private:
  // An idle connection for the request, a new one dialed below the limit, or one released
  // while waiting (up to MaxConnWaitTimeout, or until the exchange's deadline when sooner).
  // With `fresh` only a dial below the limit; kErrNoFreeConns at it.
  Result<ClientConn*> AcquireConn(runtime::Time deadline, bool conn_close, bool fresh,
                                  bool* reused);
  // An idle connection by the pool strategy, or null: by the quick look of IdleConns::Take,
  // or with `any` by IdleConns::TakeAny, which misses none.
  Result<ClientConn*> TakeIdle(bool* reused, bool any);
  // Gives the connection of a finished exchange to the oldest waiter, else to the idle list.
  void ReleaseConn(ClientConn* cc);
  // Closes the connection and frees its slot (to a waiter when one waits).
  void CloseConn(ClientConn* cc);
  void DecConnsCount();
  // Dials for a waiter that was handed a freed slot.
  void DialConnFor(const std::shared_ptr<WantConn>& w);
  static void IdleCleaner(const std::shared_ptr<HostState>& self);

  // Writes the request on conn: from the request's own bytes when it is only its header
  // block, else through a writer of the shelf.
  Error WriteRequest(Request& req, net::Conn& conn);
  // The one way out of an exchange that failed on cc: the connection is closed, never
  // reused, and the attempt records err and whether the call may be tried again.
  Attempt FailOn(ClientConn* cc, Attempt a, Error err, bool retry);
  // The way back for a connection whose exchange is over: closed when it must not serve
  // another, to the idle list otherwise.
  void EndExchange(ClientConn* cc, bool close);

  ClientConnRecords records_;
  WriterShelf writers_;
  HostDialer dialer_;

  // Guards conns_count_, waiters_ and cleaner_running_.
  std::mutex conns_mu_;
  int conns_count_ = 0;
  ConnWaiters waiters_;
  bool cleaner_running_ = false;
};

}  // namespace qx::http::detail
