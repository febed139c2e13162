#include "loader/run_stop.h"

#include <mutex>
#include <utility>

#include "platform/runtime/runtime.h"

namespace qx::loader {

const Error kErrExchangeCancelled = NewError("exchange cancelled: the run was interrupted");
const Error kErrNoAnswerInTime = NewError("no answer before the end of the run's duration");
const Error kErrNoAnswerBeforeStop = NewError("no answer before the run was stopped");

namespace detail {

class TrackedConn;

// The live connections of one run's client.
struct TrackedConns {
  std::mutex mu;                // held only to add, remove or close; closing never suspends
  TrackedConn* live = nullptr;  // the first of the list the live connections are linked in
  std::atomic<bool> cancelled{false};
  // Written once, before `cancelled` is set.
  Error counted_as;
  runtime::Time cut_at;
};

// A connection of the run's client, known to its TrackedConns while it exists.
class TrackedConn final : public net::Conn {
 public:
  TrackedConn(std::unique_ptr<net::Conn> inner, std::shared_ptr<TrackedConns> set)
      : inner_(std::move(inner)), set_(std::move(set)) {}
  ~TrackedConn() override {
    std::lock_guard<std::mutex> lock(set_->mu);
    if (prev_ != nullptr) {
      prev_->next_ = next_;
    } else if (set_->live == this) {
      set_->live = next_;
    }
    if (next_ != nullptr) next_->prev_ = prev_;
  }

  // Puts the connection first in the set's list; the set's lock is held.
  void Link() {
    next_ = set_->live;
    if (next_ != nullptr) next_->prev_ = this;
    set_->live = this;
  }
  TrackedConn* next() const { return next_; }

  Result<size_t> Read(std::span<char> buf) override { return inner_->Read(buf); }
  using net::Conn::Write;
  Result<size_t> Write(std::span<const char> data) override { return inner_->Write(data); }
  Error Close() override { return inner_->Close(); }
  Error SetReadDeadline(net::Time t) override { return inner_->SetReadDeadline(t); }
  Error SetWriteDeadline(net::Time t) override { return inner_->SetWriteDeadline(t); }
  net::Addr LocalAddr() const override { return inner_->LocalAddr(); }
  net::Addr RemoteAddr() const override { return inner_->RemoteAddr(); }
  bool IsTLS() const override { return inner_->IsTLS(); }
  bool InputPending() override { return inner_->InputPending(); }

 private:
  const std::unique_ptr<net::Conn> inner_;
  const std::shared_ptr<TrackedConns> set_;
  // The neighbours in the set's list, under its lock; both null while not linked.
  TrackedConn* prev_ = nullptr;
  TrackedConn* next_ = nullptr;
};

}  // namespace detail

RunStop::RunStop() : conns_(std::make_shared<detail::TrackedConns>()) {}

void RunStop::Interrupt() {
  interrupted_.exchange(1, std::memory_order_acq_rel);
  events_->ForEach([](runtime::Event& e) { e.Set(); });
}

http::DialFunc RunStop::Tracked(http::DialFunc dial) {
  return [dial = std::move(dial),
          set = conns_](std::string_view addr) -> Result<std::unique_ptr<net::Conn>> {
    if (set->cancelled.load(std::memory_order_acquire)) return kErrExchangeCancelled;
    Result<std::unique_ptr<net::Conn>> c = dial(addr);
    if (!c.has_value()) return c;
    auto tracked = std::make_unique<detail::TrackedConn>(std::move(*c), set);
    std::lock_guard<std::mutex> lock(set->mu);
    // A cancel that came during the dial finds this connection closed already.
    if (set->cancelled.load(std::memory_order_relaxed)) {
      (void)tracked->Close();
    } else {
      tracked->Link();
    }
    return std::unique_ptr<net::Conn>(std::move(tracked));
  };
}

void RunStop::CancelExchanges() { Cancel(Error()); }

void RunStop::CutExchanges(const Error& counted_as) { Cancel(counted_as); }

void RunStop::Cancel(const Error& counted_as) {
  Interrupt();
  std::lock_guard<std::mutex> lock(conns_->mu);
  if (!conns_->cancelled.load(std::memory_order_relaxed)) {
    conns_->counted_as = counted_as;
    conns_->cut_at = runtime::Now();
    conns_->cancelled.store(true, std::memory_order_release);
  }
  for (detail::TrackedConn* c = conns_->live; c != nullptr; c = c->next()) (void)c->Close();
}

void RunStop::Answered(runtime::Duration elapsed) const {
  const int64_t ns = elapsed.count();
  int64_t longest = longest_ns_.load(std::memory_order_relaxed);
  while (ns > longest &&
         !longest_ns_.compare_exchange_weak(longest, ns, std::memory_order_relaxed)) {
  }
  if (watching_.load(std::memory_order_relaxed)) answers_.fetch_add(1, std::memory_order_relaxed);
}

bool RunStop::Cancelled() const { return conns_->cancelled.load(std::memory_order_acquire); }

Error RunStop::CountedAs(runtime::Time start) const {
  if (!Cancelled() || start >= conns_->cut_at) return Error();
  return conns_->counted_as;
}

}  // namespace qx::loader
