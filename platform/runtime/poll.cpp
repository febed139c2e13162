#include "platform/runtime/poll.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include "platform/runtime/errors.h"
#include "platform/runtime/poll_desc.h"
#include "platform/runtime/poller.h"
#include "platform/runtime/processor.h"
#include "platform/runtime/wait.h"

namespace qx::runtime {

const Error kErrConcurrentWait = NewError("runtime: two tasks wait on one descriptor at once");

namespace {
// How long a peek through the ring may take at most (see PollFd::InputPending).
constexpr Duration kPeekLimit = std::chrono::milliseconds(10);
}  // namespace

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

// ---- transfers handed to the kernel (Poller::Transfers) ----
//
// The kernel reads from or writes into the caller's buffer until the transfer's completion
// has come, so a call never returns (nor unwinds) before that: a deadline, a Close or the end
// of Run first cancels the transfer and then waits for its completion, which may still carry
// bytes moved.

// The poller a call of direction `write` on pd would hand its buffer to, or null when the
// call waits for readiness.
Poller* TransferPoller(PollDesc* pd, bool write) {
  Processor* here = CurrentProcessor();
  // A processor's thread outside any task (a timer's function) must not wait for a
  // completion that only its own next round can reap.
  if (here != nullptr && here->current == nullptr) return nullptr;
  Poller* poller = here != nullptr ? here->poller.get() : pd->home;
  if (!poller->Transfers(write) || pd->no_transfer.load(std::memory_order_relaxed)) return nullptr;
  return poller;
}

struct TransferCtx {
  PollDesc* pd;
  Transfer* x;
  Waiter* w;
  bool withdraw_on_close;
};

bool TransferCommit(void* arg) {
  auto* c = static_cast<TransferCtx*>(arg);
  const uintptr_t me = reinterpret_cast<uintptr_t>(c->w);
  uintptr_t expected = 0;
  if (!c->x->slot.compare_exchange_strong(expected, me)) {
    // The completion came before we could park: take it and go on.
    c->x->slot.compare_exchange_strong(expected, 0);
    return false;
  }
  if (c->withdraw_on_close && (c->pd->refs.load() & kClosing)) {
    expected = me;
    if (c->x->slot.compare_exchange_strong(expected, 0)) return false;
  }
  return true;
}

// Parks until the transfer in flight has completed; neither Close nor the end of Run ends
// this wait, because the buffer is the kernel's until then.
void AwaitTransfer(PollDesc* pd, Transfer& x) {
  while (!x.done.load(std::memory_order_acquire)) {
    Waiter w;
    w.uncancellable = true;
    TransferCtx ctx{pd, &x, &w, false};
    OutsideWait outside;
    Park(w, kNoDeadline, TransferCommit, &ctx);
  }
}

// What a transfer through the kernel came to: the bytes moved or the call's error, or
// `fallback` when the kernel could not move them for us and the call must wait for readiness.
struct TransferOutcome {
  bool fallback = false;
  Result<size_t> result = size_t{0};
  int32_t res = 0;  // the completion's own result
};

TransferOutcome RingTransfer(PollDesc* pd, Poller* poller, bool write, char* buf, size_t len,
                             Time deadline, bool peek = false) {
  Transfer& x = pd->io[write];
  if (x.busy.exchange(true, std::memory_order_acquire)) return {false, kErrConcurrentWait};
  struct Busy {
    Transfer& x;
    ~Busy() { x.busy.store(false, std::memory_order_release); }
  } busy{x};
  x.slot.store(0, std::memory_order_relaxed);
  x.done.store(false, std::memory_order_relaxed);
  const uint64_t ticket = poller->StartTransfer(pd, write, buf, len, peek);
  Waiter w;
  w.cancel = CancelPoll;
  w.slot = &x.slot;
  TransferCtx ctx{pd, &x, &w, true};
  try {
    OutsideWait outside(deadline == kNoDeadline);
    Park(w, deadline, TransferCommit, &ctx);
  } catch (const Unwind&) {
    if (!x.done.load(std::memory_order_acquire)) {
      poller->CancelTransfer(ticket);
      AwaitTransfer(pd, x);
    }
    throw;
  }
  if (!x.done.load(std::memory_order_acquire)) {  // the deadline or Close came first
    poller->CancelTransfer(ticket);
    AwaitTransfer(pd, x);
  }
  if (pd->refs.load() & kClosing) return {false, kErrClosed, x.res};
  if (x.res >= 0) return {false, static_cast<size_t>(x.res), x.res};
  switch (-x.res) {
    case ECANCELED:  // only our own cancel, after the deadline
      return {false, kErrTimeout, x.res};
    case ENOTSOCK:
    case EOPNOTSUPP:
    case EINVAL:
      pd->no_transfer.store(true, std::memory_order_relaxed);  // a pipe, no socket
      return {true, size_t{0}, x.res};
    case EAGAIN:
    case EINTR:
      return {true, size_t{0}, x.res};
    default:
      return {false, ErrnoError(write ? "write" : "read", -x.res), x.res};
  }
}

bool Passed(Time deadline) { return deadline != kNoDeadline && deadline <= RoundNow(); }

// Notes what a read of `asked` bytes that returned n says of the descriptor: one short of the
// buffer drained it (wait before reading again); one that also brought bytes found it empty
// after them at this moment of the calling processor's round (PollFd::KnownEmpty).
void NoteRead(PollDesc* pd, size_t n, size_t asked) {
  pd->read_drained = n < asked;
  const Processor* here = n > 0 && n < asked ? CurrentProcessor() : nullptr;
  pd->drained_on = here;
  if (here != nullptr) pd->drained_round = here->round;
}

// One read(2) of what the descriptor holds: the bytes (0 at the end of the stream) or the
// call's error, or nothing when it holds nothing yet. Notes whether the read drained it.
std::optional<Result<size_t>> ReadNow(PollDesc* pd, std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(pd->fd, buf.data(), buf.size());
    if (n >= 0) {
      NoteRead(pd, static_cast<size_t>(n), buf.size());
      return Result<size_t>(static_cast<size_t>(n));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Result<size_t>(ErrnoError("read", errno));
    return std::nullopt;
  }
}

}  // namespace

void NetpollDone(void* desc, bool write, uint16_t seq, int32_t res) {
  Transfer& x = static_cast<PollDesc*>(desc)->io[write];
  if (seq != x.seq) return;  // cannot happen while calls wait for every completion
  x.res = res;
  x.done.store(true, std::memory_order_release);
  SetReady(x.slot);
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
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    Error err = ErrnoError("fcntl", errno);
    close(fd);
    return err;
  }
  return OpenNonBlocking(fd);
}

Result<PollFd> PollFd::OpenNonBlocking(int fd) {
  detail::Processor* home = detail::HomeProcessor();
  if (home == nullptr) {
    close(fd);
    throw Panic("runtime: descriptor registered outside Run");
  }
  PollDesc* pd = detail::NewDesc();
  pd->fd = fd;
  pd->home = home->poller.get();
  pd->rg.store(0);
  pd->wg.store(0);
  pd->refs.store(detail::kRef);
  pd->fd_closed.store(false);
  pd->read_drained = false;
  pd->drained_on = nullptr;
  pd->peer_closed.store(false);
  for (detail::Transfer& x : pd->io) {
    x.slot.store(0);
    x.done.store(false);
    x.busy.store(false);
  }
  pd->no_transfer.store(false);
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
  detail::WakeForClose(pd_->io[0].slot);
  detail::WakeForClose(pd_->io[1].slot);
  detail::Release(pd_);  // the open reference
  return Error();
}

bool PollFd::KnownEmpty() const {
  if (pd_ == nullptr || (pd_->refs.load(std::memory_order_relaxed) & detail::kClosing))
    return false;
  const detail::Processor* here = detail::CurrentProcessor();
  return here != nullptr && pd_->drained_on == here && pd_->drained_round == here->round &&
         !pd_->peer_closed.load(std::memory_order_acquire);
}

bool PollFd::InputPending() {
  if (KnownEmpty()) return false;
  if (pd_ == nullptr || !detail::Acquire(pd_)) return true;
  detail::RefGuard guard{pd_};
  char c = 0;
  detail::Poller* ring =
      detail::CurrentProcessor() != nullptr ? detail::TransferPoller(pd_, false) : nullptr;
  if (ring != nullptr) {
    // Through the ring: the processor's next submission carries the peeks of all its tasks
    // instead of one system call each. The deadline only bounds a kernel that would hold the
    // peek until input came, as if MSG_DONTWAIT were not there: nothing came meanwhile.
    detail::TransferOutcome r =
        detail::RingTransfer(pd_, ring, false, &c, 1, Now() + kPeekLimit, /*peek=*/true);
    if (!r.fallback) return r.result || r.result.error() != kErrTimeout;
    if (r.res == -EAGAIN) return false;
  }
  ssize_t n = 0;
  do {
    n = recv(pd_->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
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
  pd_->drained_on = nullptr;  // until this read finds the descriptor empty (NoteRead)
  bool wait_first = pd_->read_drained && !pd_->peer_closed.load(std::memory_order_acquire);
  if (detail::Poller* ring = detail::TransferPoller(pd_, false)) {
    // The kernel receives into buf once data comes; a read that can complete at once still
    // does so without parking. A deadline that has passed takes the plain way below, which
    // says what the descriptor holds without waiting.
    if (!wait_first) {
      if (std::optional<Result<size_t>> r = detail::ReadNow(pd_, buf)) return std::move(*r);
    }
    if (!detail::Passed(deadline)) {
      detail::TransferOutcome r =
          detail::RingTransfer(pd_, ring, false, buf.data(), buf.size(), deadline);
      if (!r.fallback) {
        if (r.result) {
          detail::NoteRead(pd_, *r.result, buf.size());
        } else if (r.result.error() == kErrTimeout) {
          pd_->read_drained = true;
        }
        return std::move(r.result);
      }
    }
    wait_first = true;
  }
  if (wait_first) {
    // A deadline that passed (or had passed) still lets the read below say what the
    // descriptor holds: a backend that reports readiness only when asked has told nobody.
    if (Error e = detail::WaitSlot(pd_, pd_->rg, deadline); e && e != kErrTimeout) return e;
  }
  for (;;) {
    if (std::optional<Result<size_t>> r = detail::ReadNow(pd_, buf)) return std::move(*r);
    if (Error e = detail::WaitSlot(pd_, pd_->rg, deadline)) {
      pd_->read_drained = true;
      return e;
    }
  }
}

Result<size_t> PollFd::Write(std::span<const char> data, Time deadline, size_t* sent) {
  size_t done = 0;
  Error err = WriteFrom(data, deadline, done);
  if (sent != nullptr) *sent = done;
  if (err) return err;
  return done;
}

Error PollFd::WriteFrom(std::span<const char> data, Time deadline, size_t& done) {
  if (pd_ == nullptr || !detail::Acquire(pd_)) return kErrClosed;
  detail::RefGuard guard{pd_};
  if (detail::Poller* ring = detail::TransferPoller(pd_, true)) {
    // The kernel sends from data; a deadline that has passed takes the plain way below.
    while (done < data.size() && !detail::Passed(deadline)) {
      detail::TransferOutcome r = detail::RingTransfer(
          pd_, ring, true, const_cast<char*>(data.data() + done), data.size() - done, deadline);
      if (r.fallback) break;
      if (!r.result) return r.result.error();
      if (*r.result == 0) break;  // no progress: let write(2) say why
      done += *r.result;
    }
  }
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
  return Error();
}

}  // namespace qx::runtime
