#include "framework/lib/http/client/host_state.h"

#include <vector>

#include "framework/lib/http/client_errors.h"
#include "framework/lib/http/errors.h"
#include "platform/runtime/runtime.h"

namespace qx::http::detail {

HostState::HostState(HostSettings s, std::shared_ptr<BufioPools> pools)
    : set(std::move(s)),
      records_(std::move(pools), set.cfg.ReadBufferSize, set.cfg.read_buffer_limit),
      writers_(set.cfg.WriteBufferSize),
      dialer_(set.cfg, set.addr, set.is_tls) {}

HostState::~HostState() {
  std::vector<ClientConn*> all;
  idle.TakeAll(all);
  for (ClientConn* c : all) records_.Delete(c);
}

int HostState::ConnsCount() {
  std::lock_guard<std::mutex> lock(conns_mu_);
  return conns_count_;
}

void HostState::CloseIdleConns() {
  std::vector<ClientConn*> all;
  idle.TakeAll(all);
  for (ClientConn* cc : all) CloseConn(cc);
}

void HostState::CloseConn(ClientConn* cc) {
  DecConnsCount();
  if (cc->c) (void)cc->c->Close();
  cc->c.reset();
  records_.Recycle(cc);
}

void HostState::DecConnsCount() {
  if (cfg.MaxConnWaitTimeout <= runtime::Duration(0)) {
    std::lock_guard<std::mutex> lock(conns_mu_);
    --conns_count_;
    return;
  }
  std::shared_ptr<WantConn> w;
  {
    std::lock_guard<std::mutex> lock(conns_mu_);
    w = waiters_.PopWaiting();
    if (!w) --conns_count_;
  }
  if (w) {
    // The freed slot passes to the waiter: dial for it.
    std::shared_ptr<HostState> self = shared_from_this();
    runtime::Spawn([self, w] { self->DialConnFor(w); });
  }
}

void HostState::DialConnFor(const std::shared_ptr<WantConn>& w) {
  Result<std::unique_ptr<net::Conn>> c = dialer_.Dial(runtime::kNoDeadline);
  if (!c) {
    w->TryDeliver(nullptr, c.error());
    DecConnsCount();
    return;
  }
  ClientConn* cc = records_.Acquire(std::move(*c));
  if (!w->TryDeliver(cc, Error())) ReleaseConn(cc);
}

void HostState::ReleaseConn(ClientConn* cc) {
  // A buffer grown for a large answer is not kept for the answers to come.
  cc->br->Shrink();
  // Idle ages are seconds: the scheduling round's clock reading is precise enough.
  cc->last_use = runtime::RoundNow();
  if (cfg.MaxConnWaitTimeout <= runtime::Duration(0)) {
    idle.Put(cc);
    return;
  }
  // Under conns_mu_, so that a request about to wait either sees this connection idle or
  // is in the queue to receive it.
  std::lock_guard<std::mutex> lock(conns_mu_);
  while (std::shared_ptr<WantConn> w = waiters_.PopWaiting()) {
    if (w->TryDeliver(cc, Error())) return;
  }
  idle.Put(cc);
}

void HostState::IdleCleaner(const std::shared_ptr<HostState>& self) {
  struct Guard {
    HostState* s;
    ~Guard() {
      if (s == nullptr) return;
      std::lock_guard<std::mutex> lock(s->conns_mu_);
      s->cleaner_running_ = false;
    }
  } guard{self.get()};
  const runtime::Duration limit = self->set.idle_limit;
  std::vector<ClientConn*> expired;
  for (;;) {
    const runtime::Time now = runtime::Now();
    runtime::Duration sleep = limit;
    const runtime::Time oldest = self->idle.TakeExpired(now - limit, expired);
    if (oldest != runtime::Time::max()) sleep = limit - (now - oldest) + runtime::Duration(1);
    for (ClientConn* cc : expired) self->CloseConn(cc);
    expired.clear();
    {
      std::lock_guard<std::mutex> lock(self->conns_mu_);
      if (self->conns_count_ == 0) {
        self->cleaner_running_ = false;
        guard.s = nullptr;
        return;
      }
    }
    runtime::Sleep(sleep);
  }
}

Result<ClientConn*> HostState::TakeIdle(bool* reused, bool any) {
  const ConnPoolStrategyType strategy = cfg.ConnPoolStrategy;
  const bool lifo = strategy == ConnPoolStrategyType::kLIFO;
  if (strategy != ConnPoolStrategyType::kFIFO && !lifo) {
    if (idle.Size() == 0) return static_cast<ClientConn*>(nullptr);
    return kErrConnPoolStrategyNotImpl;
  }
  ClientConn* cc = any ? idle.TakeAny(lifo) : idle.Take(lifo);
  if (cc != nullptr) *reused = true;
  return cc;
}

Result<ClientConn*> HostState::AcquireConn(runtime::Time deadline, bool conn_close, bool fresh,
                                           bool* reused) {
  *reused = false;
  if (!fresh) {
    if (Result<ClientConn*> got = TakeIdle(reused, false); !got || *got != nullptr) return got;
  }
  bool start_cleaner = false;
  bool dial = false;
  {
    std::lock_guard<std::mutex> lock(conns_mu_);
    if (conns_count_ < set.max_conns) {
      ++conns_count_;
      dial = true;
      if (!cleaner_running_ && !conn_close) {
        cleaner_running_ = true;
        start_cleaner = true;
      }
    } else if (fresh) {
      return kErrNoFreeConns;
    } else {
      // At the limit the quick look above may have missed a connection that moved between
      // processors' lists while it looked: the count and the idle lists decide together,
      // under the lock that every change of the count takes.
      Result<ClientConn*> got = TakeIdle(reused, true);
      if (!got || *got != nullptr) return got;
    }
  }
  if (start_cleaner) {
    std::shared_ptr<HostState> self = shared_from_this();
    runtime::Spawn([self] { IdleCleaner(self); });
  }
  if (dial) {
    Result<std::unique_ptr<net::Conn>> c = dialer_.Dial(deadline);
    if (!c) {
      DecConnsCount();
      return c.error();
    }
    return records_.Acquire(std::move(*c));
  }
  if (cfg.MaxConnWaitTimeout <= runtime::Duration(0)) return kErrNoFreeConns;
  runtime::Time wait_until = runtime::Now() + cfg.MaxConnWaitTimeout;
  bool by_request = false;
  if (deadline != runtime::kNoDeadline && deadline < wait_until) {
    wait_until = deadline;
    by_request = true;
  }
  auto w = std::make_shared<WantConn>();
  {
    std::lock_guard<std::mutex> lock(conns_mu_);
    // A connection released since the first look: take it rather than wait.
    Result<ClientConn*> got = TakeIdle(reused, true);
    if (!got || *got != nullptr) return got;
    waiters_.DropSettled();
    waiters_.Push(w);
  }
  if (w->ready.Wait(wait_until)) {
    std::lock_guard<std::mutex> lock(w->mu);
    if (w->conn != nullptr) {
      ClientConn* cc = w->conn;
      w->conn = nullptr;
      return cc;
    }
    if (w->err) return w->err;
  }
  const Error err = by_request ? kErrTimeout : kErrNoFreeConns;
  // A connection delivered meanwhile goes back to the pool.
  if (ClientConn* taken = w->Cancel(err)) ReleaseConn(taken);
  return err;
}

}  // namespace qx::http::detail
