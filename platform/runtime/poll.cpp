#include "platform/runtime/poll.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/runtime/errors.h"
#include "platform/runtime/poll_desc.h"
#include "platform/runtime/poller.h"
#include "platform/runtime/processor.h"
#include "platform/runtime/wait.h"

namespace qx::runtime {

const Error kErrConcurrentWait = NewError("runtime: two tasks wait on one descriptor at once");

namespace detail {

// refs: bit 0 is "closing"; the rest counts the open reference and the calls in progress.
constexpr uint32_t kClosing = 1;
constexpr uint32_t kRef = 2;

namespace {

// Process-wide: descriptors are recycled, never freed, because a readiness event fetched by
// one processor may still name a descriptor that another has just closed. Such a stale
// event only causes a spurious wake-up, which every waiter tolerates.
std::mutex g_free_mu;
PollDesc* g_free = nullptr;

PollDesc* NewDesc() {
  {
    std::lock_guard<std::mutex> lock(g_free_mu);
    if (PollDesc* pd = g_free) {
      g_free = pd->free_next;
      return pd;
    }
  }
  return new PollDesc;
}

void FreeDesc(PollDesc* pd) {
  std::lock_guard<std::mutex> lock(g_free_mu);
  pd->free_next = g_free;
  g_free = pd;
}

void CloseFdOnce(PollDesc* pd) {
  if (pd->fd_closed.exchange(true)) return;
  pd->home->Remove(pd->fd, pd);
  close(pd->fd);
}

bool Acquire(PollDesc* pd) {
  if (pd->refs.fetch_add(kRef) & kClosing) {
    if (pd->refs.fetch_sub(kRef) == kRef + kClosing) CloseFdOnce(pd);
    return false;
  }
  return true;
}

void Release(PollDesc* pd) {
  if (pd->refs.fetch_sub(kRef) == kRef + kClosing) CloseFdOnce(pd);
}

struct RefGuard {
  PollDesc* pd;
  ~RefGuard() { Release(pd); }
};

void SetReady(std::atomic<uintptr_t>& slot) {
  uintptr_t old = slot.load();
  for (;;) {
    if (old == kReady) return;
    uintptr_t next = old == 0 ? kReady : 0;
    if (slot.compare_exchange_weak(old, next)) break;
  }
  if (old > kReady) Unpark(*reinterpret_cast<Waiter*>(old));
}

struct WaitCtx {
  PollDesc* pd;
  std::atomic<uintptr_t>* slot;
  Waiter* w;
  bool busy = false;
};

bool PollCommit(void* arg) {
  auto* c = static_cast<WaitCtx*>(arg);
  const uintptr_t me = reinterpret_cast<uintptr_t>(c->w);
  uintptr_t expected = 0;
  if (!c->slot->compare_exchange_strong(expected, me)) {
    if (expected == kReady) {
      // An edge arrived between the failed call and now: consume it and go on.
      c->slot->compare_exchange_strong(expected, 0);
    } else {
      c->busy = true;
    }
    return false;
  }
  if (c->pd->refs.load() & kClosing) {
    expected = me;
    // Withdraw, unless Close already claimed us (then it resumes us).
    if (c->slot->compare_exchange_strong(expected, 0)) return false;
  }
  return true;
}

bool CancelPoll(Waiter* w) {
  auto* slot = static_cast<std::atomic<uintptr_t>*>(w->slot);
  uintptr_t expected = reinterpret_cast<uintptr_t>(w);
  return slot->compare_exchange_strong(expected, 0);
}

Error WaitSlot(PollDesc* pd, std::atomic<uintptr_t>& slot, Time deadline) {
  if (pd->refs.load() & kClosing) return kErrClosed;
  uintptr_t expected = kReady;
  if (slot.compare_exchange_strong(expected, 0)) return Error();
  if (deadline != kNoDeadline && deadline <= Now()) return kErrTimeout;
  Waiter w;
  w.cancel = CancelPoll;
  w.slot = &slot;
  WaitCtx ctx{pd, &slot, &w};
  // Asked of the poller of the thread that parks, so that a backend that polls on request
  // reports to the processor the task resumes on.
  const bool write = &slot == &pd->wg;
  Processor* here = CurrentProcessor();
  Poller* poller = here != nullptr ? here->poller.get() : pd->home;
  struct Armed {
    Poller* poller;
    PollDesc* pd;
    bool write;
    uint64_t ticket;
    ~Armed() { poller->Disarm(pd, write, ticket); }  // also when the end of Run unwinds us
  } armed{poller, pd, write, poller->Arm(pd, write)};
  {
    OutsideWait outside(deadline == kNoDeadline);
    Park(w, deadline, PollCommit, &ctx);
  }
  if (ctx.busy) return kErrConcurrentWait;
  if (w.timed_out) return kErrTimeout;
  if (pd->refs.load() & kClosing) return kErrClosed;
  return Error();
}

void WakeForClose(std::atomic<uintptr_t>& slot) {
  uintptr_t old = slot.exchange(0);
  if (old > kReady) Unpark(*reinterpret_cast<Waiter*>(old));
}

// ---- receives handed to the kernel (Poller::Receives) ----
//
// The kernel writes into the caller's buffer until the receive's completion has come, so a
// Read never returns (nor unwinds) before that: a deadline, a Close or the end of Run first
// cancels the receive and then waits for its completion, which may still carry data.

// The poller a Read of pd would hand its buffer to, or null when reads wait for readiness.
Poller* RecvPoller(PollDesc* pd) {
  Processor* here = CurrentProcessor();
  Poller* poller = here != nullptr ? here->poller.get() : pd->home;
  return poller->Receives() && !pd->no_recv ? poller : nullptr;
}

struct RecvCtx {
  PollDesc* pd;
  Waiter* w;
  bool withdraw_on_close;
};

bool RecvCommit(void* arg) {
  auto* c = static_cast<RecvCtx*>(arg);
  const uintptr_t me = reinterpret_cast<uintptr_t>(c->w);
  uintptr_t expected = 0;
  if (!c->pd->rc.compare_exchange_strong(expected, me)) {
    // The completion came before we could park: take it and go on.
    c->pd->rc.compare_exchange_strong(expected, 0);
    return false;
  }
  if (c->withdraw_on_close && (c->pd->refs.load() & kClosing)) {
    expected = me;
    if (c->pd->rc.compare_exchange_strong(expected, 0)) return false;
  }
  return true;
}

// Parks until the receive in flight has completed; neither Close nor the end of Run ends
// this wait, because the buffer is the kernel's until then.
void AwaitRecv(PollDesc* pd) {
  while (!pd->recv_done.load(std::memory_order_acquire)) {
    Waiter w;
    w.uncancellable = true;
    RecvCtx ctx{pd, &w, false};
    OutsideWait outside;
    Park(w, kNoDeadline, RecvCommit, &ctx);
  }
}

// What a receive through the kernel came to: a result for Read, or `fallback` when the
// kernel could not receive for us and Read must wait for readiness instead.
struct RecvOutcome {
  bool fallback = false;
  Result<size_t> result = size_t{0};
};

RecvOutcome RingRead(PollDesc* pd, Poller* poller, std::span<char> buf, Time deadline) {
  if (pd->recv_busy.exchange(true, std::memory_order_acquire)) return {false, kErrConcurrentWait};
  struct Busy {
    PollDesc* pd;
    ~Busy() { pd->recv_busy.store(false, std::memory_order_release); }
  } busy{pd};
  pd->rc.store(0, std::memory_order_relaxed);
  pd->recv_done.store(false, std::memory_order_relaxed);
  const uint64_t ticket = poller->Recv(pd, buf.data(), buf.size());
  Waiter w;
  w.cancel = CancelPoll;
  w.slot = &pd->rc;
  RecvCtx ctx{pd, &w, true};
  try {
    OutsideWait outside(deadline == kNoDeadline);
    Park(w, deadline, RecvCommit, &ctx);
  } catch (const Unwind&) {
    if (!pd->recv_done.load(std::memory_order_acquire)) {
      poller->CancelRecv(ticket);
      AwaitRecv(pd);
    }
    throw;
  }
  if (!pd->recv_done.load(std::memory_order_acquire)) {  // the deadline or Close came first
    poller->CancelRecv(ticket);
    AwaitRecv(pd);
  }
  if (pd->refs.load() & kClosing) return {false, kErrClosed};
  const int32_t res = pd->recv_res;
  if (res >= 0) {
    pd->read_drained = static_cast<size_t>(res) < buf.size();
    return {false, static_cast<size_t>(res)};
  }
  switch (-res) {
    case ECANCELED:  // only our own cancel, after the deadline
      pd->read_drained = true;
      return {false, kErrTimeout};
    case ENOTSOCK:
    case EOPNOTSUPP:
    case EINVAL:
      pd->no_recv = true;  // a pipe or another descriptor the kernel does not receive from
      return {true, size_t{0}};
    case EAGAIN:
    case EINTR:
      return {true, size_t{0}};
    default:
      return {false, ErrnoError("read", -res)};
  }
}

}  // namespace

void NetpollRecvDone(void* desc, uint16_t seq, int32_t res) {
  auto* pd = static_cast<PollDesc*>(desc);
  if (seq != pd->recv_seq) return;  // cannot happen while Read waits for every completion
  pd->recv_res = res;
  pd->recv_done.store(true, std::memory_order_release);
  SetReady(pd->rc);
}

void NetpollReady(void* desc, uint32_t events) {
  auto* pd = static_cast<PollDesc*>(desc);
  if (events & (POLLRDHUP | POLLHUP | POLLERR))
    pd->peer_closed.store(true, std::memory_order_release);
  if (events & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) SetReady(pd->rg);
  if (events & (POLLOUT | POLLHUP | POLLERR)) SetReady(pd->wg);
}

}  // namespace detail

using detail::PollDesc;

Result<PollFd> PollFd::Open(int fd) {
  detail::Processor* home = detail::HomeProcessor();
  if (home == nullptr) {
    close(fd);
    throw Panic("runtime: descriptor registered outside Run");
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    Error err = ErrnoError("fcntl", errno);
    close(fd);
    return err;
  }
  PollDesc* pd = detail::NewDesc();
  pd->fd = fd;
  pd->home = home->poller.get();
  pd->rg.store(0);
  pd->wg.store(0);
  pd->refs.store(detail::kRef);
  pd->fd_closed.store(false);
  pd->read_drained = false;
  pd->peer_closed.store(false);
  pd->rc.store(0);
  pd->recv_done.store(false);
  pd->recv_busy.store(false);
  pd->no_recv = false;
  if (Error err = pd->home->Add(fd, pd)) {
    close(fd);
    pd->fd_closed.store(true);
    detail::FreeDesc(pd);
    return err;
  }
  PollFd p;
  p.pd_ = pd;
  return p;
}

PollFd::~PollFd() {
  if (pd_ == nullptr) return;
  IgnoreError(Close());  // a destructor has no caller to tell
  detail::FreeDesc(pd_);
}

PollFd& PollFd::operator=(PollFd&& other) noexcept {
  if (this != &other) {
    this->~PollFd();
    pd_ = other.pd_;
    other.pd_ = nullptr;
  }
  return *this;
}

int PollFd::fd() const { return pd_ ? pd_->fd : -1; }

Error PollFd::Begin() {
  if (pd_ == nullptr || !detail::Acquire(pd_)) return kErrClosed;
  return Error();
}

void PollFd::End() { detail::Release(pd_); }

Error PollFd::Close() {
  if (pd_ == nullptr) return kErrClosed;
  if (pd_->refs.fetch_or(detail::kClosing) & detail::kClosing) return kErrClosed;
  detail::WakeForClose(pd_->rg);
  detail::WakeForClose(pd_->wg);
  detail::WakeForClose(pd_->rc);
  detail::Release(pd_);  // the open reference
  return Error();
}

Error PollFd::WaitRead(Time deadline) {
  if (pd_ == nullptr) return kErrClosed;
  return detail::WaitSlot(pd_, pd_->rg, deadline);
}

Error PollFd::WaitWrite(Time deadline) {
  if (pd_ == nullptr) return kErrClosed;
  return detail::WaitSlot(pd_, pd_->wg, deadline);
}

Result<size_t> PollFd::Read(std::span<char> buf, Time deadline) {
  if (pd_ == nullptr || !detail::Acquire(pd_)) return kErrClosed;
  detail::RefGuard guard{pd_};
  bool wait_first = pd_->read_drained && !pd_->peer_closed.load(std::memory_order_acquire);
  if (detail::Poller* ring = detail::RecvPoller(pd_)) {
    // The kernel receives into buf once data comes; a read that can complete at once still
    // does so without parking. A deadline that has passed takes the plain way below, which
    // says what the descriptor holds without waiting.
    if (!wait_first) {
      ssize_t n;
      do {
        n = ::read(pd_->fd, buf.data(), buf.size());
      } while (n < 0 && errno == EINTR);
      if (n >= 0) {
        pd_->read_drained = static_cast<size_t>(n) < buf.size();
        return static_cast<size_t>(n);
      }
      if (errno != EAGAIN) return ErrnoError("read", errno);
    }
    if (deadline == kNoDeadline || deadline > RoundNow()) {
      detail::RecvOutcome r = detail::RingRead(pd_, ring, buf, deadline);
      if (!r.fallback) return std::move(r.result);
    }
    wait_first = true;
  }
  if (wait_first) {
    // A deadline that passed (or had passed) still lets the read below say what the
    // descriptor holds: a backend that reports readiness only when asked has told nobody.
    if (Error e = detail::WaitSlot(pd_, pd_->rg, deadline); e && e != kErrTimeout) return e;
  }
  for (;;) {
    ssize_t n = ::read(pd_->fd, buf.data(), buf.size());
    if (n >= 0) {
      pd_->read_drained = static_cast<size_t>(n) < buf.size();
      return static_cast<size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return ErrnoError("read", errno);
    if (Error e = detail::WaitSlot(pd_, pd_->rg, deadline)) {
      pd_->read_drained = true;
      return e;
    }
  }
}

Result<size_t> PollFd::Write(std::span<const char> data, Time deadline) {
  if (pd_ == nullptr || !detail::Acquire(pd_)) return kErrClosed;
  detail::RefGuard guard{pd_};
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(pd_->fd, data.data() + done, data.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return ErrnoError("write", errno);
    if (Error e = detail::WaitSlot(pd_, pd_->wg, deadline)) return e;
  }
  return done;
}

}  // namespace qx::runtime
