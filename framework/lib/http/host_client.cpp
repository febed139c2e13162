#include "framework/lib/http/host_client.h"

#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "framework/lib/http/bufio_pools.h"
#include "framework/lib/http/client_errors.h"
#include "framework/lib/http/errors.h"
#include "framework/lib/http/idle_conns.h"
#include "framework/lib/http/message_io.h"
#include "framework/lib/http/request_response_pool.h"
#include "framework/lib/http/stream.h"
#include "platform/bufio/reader.h"
#include "platform/bufio/writer.h"
#include "platform/net/addr.h"
#include "platform/runtime/event.h"
#include "platform/runtime/runtime.h"

namespace qx::http {

namespace {

const runtime::Time kLibraryStart = runtime::Now();

uint32_t SecondsSinceStart(runtime::Time now) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - kLibraryStart).count());
}

bool IsIdempotent(Request& req) {
  return req.Header.IsGet() || req.Header.IsHead() || req.Header.IsPut();
}

std::string AddMissingPort(std::string_view addr, bool is_tls) {
  std::string out(addr);
  if (addr.find(':') == std::string_view::npos) out.append(is_tls ? ":443" : ":80");
  return out;
}

}  // namespace

namespace detail {

// A pooled connection record. Its buffered reader and writer stay with the record (and so
// with the connection) from exchange to exchange, so an exchange touches no shared pool.
struct ClientConn {
  std::unique_ptr<net::Conn> c;
  runtime::Time created;
  runtime::Time last_use;
  int home = 0;  // the processor that dialed it
  std::unique_ptr<bufio::Reader> br;
  std::unique_ptr<bufio::Writer> bw;
};

// One request waiting for a connection.
struct WantConn {
  std::mutex mu;
  runtime::Event ready;
  bool done = false;
  ClientConn* conn = nullptr;
  Error err;

  bool Waiting() {
    std::lock_guard<std::mutex> lock(mu);
    return !done;
  }
  bool TryDeliver(ClientConn* c, const Error& e) {
    std::lock_guard<std::mutex> lock(mu);
    if (done) return false;
    if (c == nullptr && !e) throw Panic("http: internal error: misuse of tryDeliver");
    conn = c;
    err = e;
    done = true;
    ready.Set();
    return true;
  }
};

struct HostState : std::enable_shared_from_this<HostState> {
  // Settings, copied at the first Do.
  ClientSettings cfg;
  std::string addr;
  bool is_tls = false;
  int max_conns = 512;
  bool secure_error_log_message = false;
  TransportFunc transport;
  std::string client_name;
  bool has_client_name = false;
  runtime::Duration idle_limit{std::chrono::seconds(10)};

  std::shared_ptr<BufioPools> pools;

  std::atomic<uint32_t> last_use_time{0};
  runtime::PerProcessorCounter pending_requests;

  mutable std::mutex conns_mu;
  int conns_count = 0;
  IdleConns<ClientConn> idle;
  std::deque<std::shared_ptr<WantConn>> waiters;
  bool cleaner_running = false;
  std::vector<ClientConn*> free_records;

  std::mutex addrs_mu;
  std::vector<std::string> addrs;
  bool addrs_split = false;
  uint32_t addr_idx = 0;

  std::mutex tls_mu;
  std::unordered_map<std::string, std::shared_ptr<net::TLSContext>> tls_contexts;

  ~HostState() {
    std::vector<ClientConn*> all;
    idle.TakeAll(all);
    for (ClientConn* c : all) DeleteRecord(c);
    for (ClientConn* c : free_records) DeleteRecord(c);
  }

  void DeleteRecord(ClientConn* c) {
    if (c->br) pools->PutReader(std::move(c->br));
    if (c->bw) pools->PutWriter(std::move(c->bw));
    delete c;
  }

  ClientConn* AcquireRecord(std::unique_ptr<net::Conn> c) {
    ClientConn* cc = nullptr;
    {
      std::lock_guard<std::mutex> lock(conns_mu);
      if (!free_records.empty()) {
        cc = free_records.back();
        free_records.pop_back();
      }
    }
    if (cc == nullptr) cc = new ClientConn();
    cc->c = std::move(c);
    if (cc->br) {
      cc->br->Reset(cc->c.get());
      cc->bw->Reset(cc->c.get());
    } else {
      cc->br = pools->GetReader(cc->c.get(), cfg.ReadBufferSize);
      cc->bw = pools->GetWriter(cc->c.get(), cfg.WriteBufferSize);
    }
    cc->home = runtime::ProcessorIndex();
    cc->created = runtime::Now();
    cc->last_use = cc->created;
    return cc;
  }

  // Closes the connection and returns its slot (to a waiter when one waits).
  void CloseConn(ClientConn* cc) {
    DecConnsCount();
    if (cc->c) (void)cc->c->Close();
    cc->c.reset();
    std::lock_guard<std::mutex> lock(conns_mu);
    free_records.push_back(cc);
  }

  void DecConnsCount() {
    if (cfg.MaxConnWaitTimeout <= runtime::Duration(0)) {
      std::lock_guard<std::mutex> lock(conns_mu);
      --conns_count;
      return;
    }
    std::shared_ptr<WantConn> w;
    {
      std::lock_guard<std::mutex> lock(conns_mu);
      while (!waiters.empty()) {
        std::shared_ptr<WantConn> front = std::move(waiters.front());
        waiters.pop_front();
        if (front->Waiting()) {
          w = std::move(front);
          break;
        }
      }
      if (!w) --conns_count;
    }
    if (w) {
      // The freed slot passes to the waiter: dial for it.
      std::shared_ptr<HostState> self = shared_from_this();
      runtime::Spawn([self, w] { self->DialConnFor(w); });
    }
  }

  void DialConnFor(const std::shared_ptr<WantConn>& w) {
    Result<std::unique_ptr<net::Conn>> c = DialHostHard();
    if (!c) {
      w->TryDeliver(nullptr, c.error());
      DecConnsCount();
      return;
    }
    ClientConn* cc = AcquireRecord(std::move(*c));
    if (!w->TryDeliver(cc, Error())) ReleaseConn(cc);
  }

  void ReleaseConn(ClientConn* cc) {
    cc->last_use = runtime::Now();
    if (cfg.MaxConnWaitTimeout <= runtime::Duration(0)) {
      idle.Put(cc);
      return;
    }
    // Under conns_mu, so that a request about to wait either sees this connection idle or
    // is in the queue to receive it.
    std::lock_guard<std::mutex> lock(conns_mu);
    while (!waiters.empty()) {
      std::shared_ptr<WantConn> w = std::move(waiters.front());
      waiters.pop_front();
      if (w->TryDeliver(cc, Error())) return;
    }
    idle.Put(cc);
  }

  // Cancels a wait; a connection delivered meanwhile goes back to the pool.
  void Cancel(WantConn& w, const Error& err) {
    ClientConn* taken = nullptr;
    {
      std::lock_guard<std::mutex> lock(w.mu);
      if (!w.done) {
        w.done = true;
        w.ready.Set();
      }
      taken = w.conn;
      w.conn = nullptr;
      w.err = err;
    }
    if (taken != nullptr) ReleaseConn(taken);
  }

  std::string NextAddr() {
    std::lock_guard<std::mutex> lock(addrs_mu);
    if (!addrs_split) {
      addrs_split = true;
      size_t start = 0;
      for (;;) {
        size_t comma = addr.find(',', start);
        addrs.push_back(addr.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
    if (addrs.size() == 1) return addrs[0];
    std::string a = addrs[addr_idx % addrs.size()];
    ++addr_idx;
    return a;
  }

  size_t AddrCount() {
    std::lock_guard<std::mutex> lock(addrs_mu);
    return addrs_split ? addrs.size() : 1;
  }

  Result<std::shared_ptr<net::TLSContext>> TLSFor(const std::string& a) {
    std::lock_guard<std::mutex> lock(tls_mu);
    auto it = tls_contexts.find(a);
    if (it != tls_contexts.end()) return it->second;
    net::TLSConfig conf = cfg.TLSConfig ? *cfg.TLSConfig : net::TLSConfig();
    if (conf.server_name.empty()) {
      if (a.find(':') == std::string::npos) {
        conf.server_name = a;
      } else if (Result<std::pair<std::string, std::string>> hp = net::SplitHostPort(a)) {
        conf.server_name = hp->first;
      }
    }
    QX_ASSIGN_OR_RETURN(std::shared_ptr<net::TLSContext> ctx, net::TLSContext::NewClient(conf));
    tls_contexts.emplace(a, ctx);
    return ctx;
  }

  Result<std::unique_ptr<net::Conn>> DialAddr(const std::string& a) {
    const runtime::Duration timeout = cfg.WriteTimeout;
    const runtime::Time handshake_deadline = runtime::Now() + timeout;
    Result<std::unique_ptr<net::Conn>> c = kErrDialTimeout;
    if (cfg.Dial) {
      c = cfg.Dial(a);
    } else {
      std::string full = AddMissingPort(a, is_tls);
      c = cfg.DialDualStack ? DialDualStack(full) : Dial(full);
    }
    if (!c) return c.error();
    if (*c == nullptr) throw Panic("BUG: DialFunc returned (nil, nil)");
    if (!is_tls || (*c)->IsTLS()) return c;
    Result<std::shared_ptr<net::TLSContext>> ctx = TLSFor(a);
    if (!ctx) {
      (void)(*c)->Close();
      return ctx.error();
    }
    net::Conn* raw = c->get();
    Result<std::unique_ptr<net::TLSConn>> tc = net::TLSClient(std::move(*c), *ctx);
    if (!tc) return tc.error();
    if (timeout <= runtime::Duration(0)) return std::unique_ptr<net::Conn>(std::move(*tc));
    (void)raw;
    (void)(*tc)->SetDeadline(handshake_deadline);
    if (Error err = (*tc)->Handshake()) {
      (void)(*tc)->Close();
      if (runtime::IsTimeout(err) || http::IsTimeout(err)) return kErrTLSHandshakeTimeout;
      return err;
    }
    (void)(*tc)->SetDeadline(runtime::kNoDeadline);
    return std::unique_ptr<net::Conn>(std::move(*tc));
  }

  Result<std::unique_ptr<net::Conn>> DialHostHard() {
    size_t n = AddrCount();
    runtime::Duration budget = cfg.ReadTimeout + cfg.WriteTimeout;
    if (budget <= runtime::Duration(0)) budget = std::chrono::seconds(3);
    const runtime::Time deadline = runtime::Now() + budget;
    Error last = kErrNoFreeConns;
    while (n > 0) {
      std::string a = NextAddr();
      Result<std::unique_ptr<net::Conn>> c = DialAddr(a);
      if (c) return c;
      last = c.error();
      if (runtime::Now() > deadline) break;
      --n;
    }
    return last;
  }

  static void IdleCleaner(const std::shared_ptr<HostState>& self) {
    struct Guard {
      HostState* s;
      ~Guard() {
        if (s == nullptr) return;
        std::lock_guard<std::mutex> lock(s->conns_mu);
        s->cleaner_running = false;
      }
    } guard{self.get()};
    std::vector<ClientConn*> expired;
    for (;;) {
      const runtime::Time now = runtime::Now();
      runtime::Duration sleep = self->idle_limit;
      const runtime::Time oldest = self->idle.TakeExpired(now - self->idle_limit, expired);
      if (oldest != runtime::Time::max()) {
        sleep = self->idle_limit - (now - oldest) + runtime::Duration(1);
      }
      for (ClientConn* cc : expired) self->CloseConn(cc);
      expired.clear();
      {
        std::lock_guard<std::mutex> lock(self->conns_mu);
        if (self->conns_count == 0) {
          self->cleaner_running = false;
          guard.s = nullptr;
          return;
        }
      }
      runtime::Sleep(sleep);
    }
  }

  Result<ClientConn*> AcquireConn(runtime::Duration req_timeout, bool conn_close, bool* reused) {
    *reused = false;
    bool start_cleaner = false;
    bool dial = false;
    const ConnPoolStrategyType strategy = cfg.ConnPoolStrategy;
    const bool lifo = strategy == ConnPoolStrategyType::kLIFO;
    auto take_idle = [&]() -> Result<ClientConn*> {
      if (strategy != ConnPoolStrategyType::kFIFO && !lifo) {
        if (idle.Size() == 0) return static_cast<ClientConn*>(nullptr);
        return kErrConnPoolStrategyNotImpl;
      }
      ClientConn* cc = idle.Take(lifo);
      if (cc != nullptr) *reused = true;
      return cc;
    };
    if (Result<ClientConn*> got = take_idle(); !got || *got != nullptr) return got;
    {
      std::lock_guard<std::mutex> lock(conns_mu);
      if (conns_count < max_conns) {
        ++conns_count;
        dial = true;
        if (!cleaner_running && !conn_close) {
          cleaner_running = true;
          start_cleaner = true;
        }
      }
    }
    if (start_cleaner) {
      std::shared_ptr<HostState> self = shared_from_this();
      runtime::Spawn([self] { IdleCleaner(self); });
    }
    if (dial) {
      Result<std::unique_ptr<net::Conn>> c = DialHostHard();
      if (!c) {
        DecConnsCount();
        return c.error();
      }
      return AcquireRecord(std::move(*c));
    }
    if (cfg.MaxConnWaitTimeout <= runtime::Duration(0)) return kErrNoFreeConns;
    runtime::Duration wait = cfg.MaxConnWaitTimeout;
    bool by_request = false;
    if (req_timeout > runtime::Duration(0) && req_timeout < wait) {
      wait = req_timeout;
      by_request = true;
    }
    auto w = std::make_shared<WantConn>();
    {
      std::lock_guard<std::mutex> lock(conns_mu);
      // A connection released since the first look: take it rather than wait.
      Result<ClientConn*> got = take_idle();
      if (!got || *got != nullptr) return got;
      while (!waiters.empty() && !waiters.front()->Waiting()) waiters.pop_front();
      waiters.push_back(w);
    }
    if (w->ready.Wait(runtime::Now() + wait)) {
      std::lock_guard<std::mutex> lock(w->mu);
      if (w->conn != nullptr) {
        ClientConn* cc = w->conn;
        w->conn = nullptr;
        return cc;
      }
      if (w->err) return w->err;
    }
    const Error err = by_request ? kErrTimeout : kErrNoFreeConns;
    Cancel(*w, err);
    return err;
  }

  struct Attempt {
    bool retry = false;
    bool reused = false;
    Error err;
  };

  Attempt DoNonNil(Request& req, Response& resp);

  // The one way out of an exchange that failed on cc: the connection is closed, never
  // reused, and the attempt records err and whether the call may be tried again.
  Attempt FailOn(ClientConn* cc, Attempt a, Error err, bool retry) {
    CloseConn(cc);
    a.retry = retry;
    a.err = std::move(err);
    return a;
  }
  // The way back for a connection whose exchange is over: closed when it must not serve
  // another, to the idle list otherwise.
  void EndExchange(ClientConn* cc, bool close) {
    if (close) {
      CloseConn(cc);
    } else {
      ReleaseConn(cc);
    }
  }
};

HostState::Attempt HostState::DoNonNil(Request& req, Response& resp) {
  Attempt a;
  req.SetSecureErrorLogMessage(secure_error_log_message);
  resp.SetSecureErrorLogMessage(secure_error_log_message);
  const bool uri_tls = req.ParsedURI().IsHTTPS();
  if (uri_tls != is_tls) {
    a.err = kErrHostClientRedirectToDifferentScheme;
    return a;
  }
  const runtime::Time now = runtime::Now();
  // Written only when it changes (once a second), so threads do not bounce its cache line.
  if (const uint32_t t = SecondsSinceStart(now);
      last_use_time.load(std::memory_order_relaxed) != t) {
    last_use_time.store(t, std::memory_order_relaxed);
  }

  const bool skip_body = resp.SkipBody;
  const bool stream_body = resp.StreamBody || cfg.StreamResponseBody;
  resp.Reset();
  resp.SkipBody = skip_body;
  resp.StreamBody = stream_body;

  req.ParsedURI().SetDisablePathNormalizing(cfg.DisablePathNormalizing);
  if (req.Header.UserAgent().empty() && has_client_name) req.Header.SetUserAgent(client_name);

  if (transport) {
    a.err = transport(req, resp);
    a.retry = !a.err;
    return a;
  }

  const runtime::Duration timeout = req.Timeout();
  const runtime::Time req_deadline =
      timeout > runtime::Duration(0) ? now + timeout : runtime::kNoDeadline;

  Result<ClientConn*> got = AcquireConn(timeout, req.ConnectionClose(), &a.reused);
  if (!got) {
    a.err = got.error();
    return a;
  }
  ClientConn* cc = *got;
  net::Conn& conn = *cc->c;
  resp.ParseNetConn(conn);

  auto deadline_for = [&](runtime::Duration d) {
    runtime::Time t = req_deadline;
    if (d > runtime::Duration(0)) {
      runtime::Time td = runtime::Now() + d;
      if (t == runtime::kNoDeadline || td < t) t = td;
    }
    return t;
  };
  // Deadlines are always set, so that a reused connection never carries an old one.
  if (Error err = conn.SetWriteDeadline(deadline_for(cfg.WriteTimeout))) {
    return FailOn(cc, a, err, true);
  }

  bool reset_connection = false;
  if (cfg.MaxConnDuration > runtime::Duration(0) && now - cc->created > cfg.MaxConnDuration &&
      !req.ConnectionClose()) {
    req.SetConnectionClose();
    reset_connection = true;
  }

  bufio::Writer* bw = cc->bw.get();
  Error werr = req.Write(*bw);
  if (reset_connection) req.Header.ResetConnectionClose();
  if (!werr) werr = bw->Flush();
  bool write_reset = false;
  if (werr) {
    if (runtime::IsTimeout(werr) || http::IsTimeout(werr)) werr = kErrTimeout;
    if (!IsConnectionReset(werr)) return FailOn(cc, a, werr, true);
    // The server may have answered before it reset the connection: read the answer.
    write_reset = true;
  }

  if (Error err = conn.SetReadDeadline(deadline_for(cfg.ReadTimeout))) {
    return FailOn(cc, a, err, true);
  }
  if (skip_body || req.Header.IsHead()) resp.SkipBody = true;
  if (cfg.DisableHeaderNamesNormalizing) resp.Header.DisableNormalizing();

  bufio::Reader* br = cc->br.get();
  Error rerr = resp.ReadLimitBody(*br, cfg.MaxResponseBodySize);
  // The caller's switch is kept: a HEAD request must not make the next exchange on this
  // response skip a body.
  resp.SkipBody = skip_body;
  if (rerr) return FailOn(cc, a, rerr, rerr != kErrBodyTooLarge);
  const bool must_close =
      reset_connection || write_reset || req.ConnectionClose() || resp.ConnectionClose();
  if (auto* stream = dynamic_cast<RequestStream*>(resp.BodyStream())) {
    // The body is read from the connection while the caller reads it: the connection and
    // its reader stay out of their pools until the stream is closed.
    std::shared_ptr<HostState> self = shared_from_this();
    stream->SetOnClose([self, cc, must_close](bool complete) {
      self->EndExchange(cc, !complete || must_close || cc->br->Buffered() > 0);
    });
    return a;
  }
  // Bytes beyond the response were never asked for: the connection is out of step.
  EndExchange(cc, must_close || br->Buffered() > 0);
  return a;
}

}  // namespace detail

HostClient::HostClient() = default;
HostClient::~HostClient() = default;

void HostClient::UseSharedPools(std::shared_ptr<detail::BufioPools> pools) {
  shared_pools_ = std::move(pools);
}

detail::HostState* HostClient::State() {
  // Many tasks may make the first call at once.
  std::call_once(init_, [this] { Init(); });
  return st_.get();
}

void HostClient::Init() {
  auto st = std::make_shared<detail::HostState>();
  st->cfg = static_cast<const ClientSettings&>(*this);
  st->addr = Addr;
  st->is_tls = IsTLS;
  st->max_conns = MaxConns > 0 ? MaxConns : 512;
  st->secure_error_log_message = SecureErrorLogMessage;
  st->transport = Transport;
  if (!Name.empty()) {
    st->client_name = Name;
    st->has_client_name = true;
  } else if (!NoDefaultUserAgentHeader) {
    st->client_name = "httpclient";
    st->has_client_name = true;
  }
  if (MaxIdleConnDuration > runtime::Duration(0)) st->idle_limit = MaxIdleConnDuration;
  st->pools = shared_pools_ ? shared_pools_ : std::make_shared<detail::BufioPools>();
  st_ = std::move(st);
}

Error HostClient::Do(Request& req, Response& resp) {
  detail::HostState& st = *State();
  const int max_attempts = MaxIdemponentCallAttempts > 0 ? MaxIdemponentCallAttempts : 5;
  const bool body_stream = req.IsBodyStream();
  st.pending_requests.Add(1);
  Error err;
  int attempts = 0;
  for (;;) {
    detail::HostState::Attempt a = st.DoNonNil(req, resp);
    err = a.err;
    if (!err || !a.retry || body_stream) break;
    const bool eof_on_reused = err == io::kEOF && a.reused;
    const bool retry_ok = st.cfg.RetryIf ? st.cfg.RetryIf(req) : IsIdempotent(req);
    if (!retry_ok && !eof_on_reused) break;
    if (++attempts >= max_attempts) break;
  }
  st.pending_requests.Add(-1);
  if (err == io::kEOF) return kErrConnectionClosed;
  return err;
}

Error HostClient::Do(Request& req, Response* resp) {
  if (resp != nullptr) return Do(req, *resp);
  RequestResponsePool& pool = LibraryRequestResponsePool();
  std::unique_ptr<Response> r = pool.AcquireResponse();
  Error err = Do(req, *r);
  pool.ReleaseResponse(std::move(r));
  return err;
}

Error HostClient::DoTimeout(Request& req, Response& resp, runtime::Duration timeout) {
  req.SetTimeout(timeout > runtime::Duration(0) ? timeout : runtime::Duration(0));
  return Do(req, resp);
}

int HostClient::ConnsCount() {
  detail::HostState* st = State();
  std::lock_guard<std::mutex> lock(st->conns_mu);
  return st->conns_count;
}

int HostClient::IdleConnsCount() { return static_cast<int>(State()->idle.Size()); }

int HostClient::PendingRequests() { return static_cast<int>(State()->pending_requests.Sum()); }

uint32_t HostClient::LastUseTime() {
  return State()->last_use_time.load(std::memory_order_relaxed);
}

}  // namespace qx::http
