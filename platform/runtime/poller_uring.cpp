// The io_uring backend: nothing is registered with the kernel while nobody waits. A task
// hands its request to the ring of the processor it runs on and parks; the processor submits
// every request of a scheduling round and reaps the completions in one io_uring_enter when
// it runs out of tasks (or every kPollEvery dispatches).
//
// Transfers (poll.cpp keeps the Read and Write contracts around them): a Write sends from the
// caller's buffer through the ring, and a Read that would wait receives into it; each
// completion carries the byte count or the error. So an exchange on a kept connection costs
// no system call of its own, only shares of the io_uring_enter calls its processor makes
// anyway. A Read that can complete at once stays a plain read(2). A peek (PollFd::InputPending)
// is a receive that looks without taking or waiting, shared out the same way. WaitRead and
// WaitWrite arm
// a one-shot poll request for their direction.
//
// The ring runs completions cooperatively (IORING_SETUP_COOP_TASKRUN): they are posted when
// the owner next enters the kernel, and IORING_SQ_TASKRUN tells that some wait; a kernel
// without these flags gets no ring (the runtime then uses epoll).
//
// Tickets (user_data): the PollDesc address with bit 0 for the write direction, bit 1 for a
// transfer, and a 16-bit sequence in the top bits (the arm sequence of a poll, Transfer::seq
// of a transfer). A poll request holds a reference to the file, so a request still pending
// when its waiter resumes (deadline, close, a spurious wake) is removed by Disarm; a
// completion that arrives for an older arm (the descriptor was re-armed, or recycled) only
// wakes the direction, which every waiter tolerates. A transfer's completion always comes
// before its call returns, so it never meets a recycled descriptor.
//
// Requests from threads other than the owner (plain threads waiting on a descriptor) go
// through a locked list the owner moves into its ring before each submission.
#include <liburing.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/runtime/errors.h"
#include "platform/runtime/poll_desc.h"
#include "platform/runtime/poller.h"
#include "platform/runtime/processor.h"

namespace qx::runtime::detail {
namespace {

constexpr unsigned kEntries = 1024;
constexpr uint64_t kWakeTicket = 0;    // the eventfd's multishot poll
constexpr uint64_t kRemoveTicket = 1;  // completions of removals carry nothing
constexpr int kSeqShift = 48;
constexpr uint64_t kAddrMask = (uint64_t{1} << kSeqShift) - 1;
constexpr uint32_t kNotFired = 0x10000;  // no 16-bit sequence: the current arm is pending
constexpr uint64_t kTransferBit = 2;
// How many completions ahead Reap fetches a descriptor's slot, and the waiter in it.
constexpr int kDescAhead = 8;
constexpr int kWaiterAhead = 4;

uint64_t Ticket(PollDesc* pd, int dir, uint32_t seq) {
  return (uint64_t{seq & 0xffff} << kSeqShift) | reinterpret_cast<uintptr_t>(pd) |
         static_cast<uint64_t>(dir);
}
uint64_t TransferTicket(PollDesc* pd, bool write, uint16_t seq) {
  return (uint64_t{seq} << kSeqShift) | reinterpret_cast<uintptr_t>(pd) | kTransferBit |
         static_cast<uint64_t>(write);
}
PollDesc* TicketDesc(uint64_t t) { return reinterpret_cast<PollDesc*>(t & kAddrMask & ~7ull); }
int TicketDir(uint64_t t) { return static_cast<int>(t & 1); }
uint32_t TicketSeq(uint64_t t) { return static_cast<uint32_t>(t >> kSeqShift); }

class UringPoller final : public Poller {
 public:
  UringPoller(io_uring ring, int evfd) : ring_(ring), evfd_(evfd) {}
  ~UringPoller() override {
    io_uring_queue_exit(&ring_);  // cancels what is pending and drops its file references
    close(evfd_);
  }

  const char* Name() const override { return "io_uring"; }

  Error Add(int, PollDesc*) override { return Error(); }
  void Remove(int, PollDesc*) override {}

  uint64_t Arm(PollDesc* pd, bool write) override {
    const int dir = write ? 1 : 0;
    const uint32_t seq = pd->arm_seq[dir].fetch_add(1, std::memory_order_relaxed) + 1;
    const uint64_t ticket = Ticket(pd, dir, seq);
    const unsigned mask = write ? POLLOUT : POLLIN | POLLRDHUP;
    pd->fired_seq[dir].store(kNotFired, std::memory_order_relaxed);
    if (Owner()) {
      QueuePoll(pd->fd, mask, ticket);
    } else {
      Foreign({Request::kPoll, pd->fd, mask, ticket});
    }
    return ticket;
  }

  void Disarm(PollDesc* pd, bool write, uint64_t ticket) override {
    const int dir = write ? 1 : 0;
    if (pd->fired_seq[dir].load(std::memory_order_acquire) == TicketSeq(ticket)) return;
    if (Owner()) {
      QueueRemove(ticket);
    } else {
      Foreign({Request::kRemove, -1, 0, ticket});
    }
  }

  // Sends too: a send costs no system call of its own, only its processor's next
  // io_uring_enter, which the round's receives share.
  bool Transfers(bool) const override { return true; }

  uint64_t StartTransfer(PollDesc* pd, bool write, char* buf, size_t len, bool peek) override {
    const uint64_t ticket = TransferTicket(pd, write, ++pd->io[write].seq);
    const Request::Kind kind = write ? Request::kSend : peek ? Request::kPeek : Request::kRecv;
    if (Owner()) {
      QueueTransfer(kind, pd->fd, buf, len, ticket);
    } else {
      Foreign({kind, pd->fd, 0, ticket, buf, len});
    }
    return ticket;
  }

  void CancelTransfer(uint64_t ticket) override {
    if (Owner()) {
      QueueCancel(ticket);
    } else {
      Foreign({Request::kCancel, -1, 0, ticket});
    }
  }

  bool Wait(bool immediate, Time until) override {
    Prepare();
    if (immediate) {
      if (queued_ > 0) {
        Submit(0, nullptr);
      } else if (TaskRunPending()) {
        io_uring_get_events(&ring_);
      }
    } else if (io_uring_cq_ready(&ring_) == 0) {
      if (until == kNoDeadline) {
        Submit(1, nullptr);
      } else {
        Duration left = std::max(until - Now(), Duration::zero());
        __kernel_timespec ts;
        ts.tv_sec = static_cast<int64_t>(left.count() / 1000000000);
        ts.tv_nsec = static_cast<long long>(left.count() % 1000000000);
        Submit(1, &ts);
      }
    } else if (queued_ > 0) {
      Submit(0, nullptr);
    }
    return Reap();
  }

  void Wake() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(evfd_, &one, sizeof one);
  }

  void Flush() override {
    Prepare();
    if (queued_ > 0) Submit(0, nullptr);
  }

  bool Pending() override {
    return io_uring_cq_ready(&ring_) > 0 || TaskRunPending() ||
           has_foreign_.load(std::memory_order_acquire);
  }

  void WaitPending() override {
    Flush();
    if (Pending()) return;
    // The ring's descriptor is readable while completions wait; this consumes nothing.
    pollfd pfd{ring_.ring_fd, POLLIN, 0};
    while (poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
  }

 private:
  struct Request {
    enum Kind : uint8_t { kPoll, kRemove, kRecv, kSend, kPeek, kCancel } kind;
    int fd;
    unsigned mask;
    uint64_t ticket;
    char* buf = nullptr;
    size_t len = 0;
  };

  // Completions the kernel holds until this thread enters it (cooperative task running).
  bool TaskRunPending() const {
    return __atomic_load_n(ring_.sq.kflags, __ATOMIC_ACQUIRE) & IORING_SQ_TASKRUN;
  }

  bool Owner() const {
    const Processor* p = CurrentProcessor();
    return p != nullptr && p->poller.get() == this;
  }

  io_uring_sqe* GetSqe() {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (sqe == nullptr) {  // the queue is full: hand it over and take a fresh slot
      Submit(0, nullptr);
      sqe = io_uring_get_sqe(&ring_);
    }
    ++queued_;
    return sqe;
  }
  void QueuePoll(int fd, unsigned mask, uint64_t ticket) {
    io_uring_sqe* sqe = GetSqe();
    io_uring_prep_poll_add(sqe, fd, mask);
    io_uring_sqe_set_data64(sqe, ticket);
  }
  void QueueRemove(uint64_t ticket) {
    io_uring_sqe* sqe = GetSqe();
    io_uring_prep_poll_remove(sqe, ticket);
    io_uring_sqe_set_data64(sqe, kRemoveTicket);
  }
  void QueueTransfer(Request::Kind kind, int fd, char* buf, size_t len, uint64_t ticket) {
    io_uring_sqe* sqe = GetSqe();
    if (kind == Request::kSend) {
      io_uring_prep_send(sqe, fd, buf, len, MSG_NOSIGNAL);  // EPIPE as write(2) gives it
    } else if (kind == Request::kPeek) {
      // Tried at once when submitted; MSG_DONTWAIT makes the kernel end it with -EAGAIN
      // instead of keeping it until input comes.
      io_uring_prep_recv(sqe, fd, buf, len, MSG_PEEK | MSG_DONTWAIT);
    } else {
      io_uring_prep_recv(sqe, fd, buf, len, 0);
      // A receive is handed over only once the socket was found empty, or is expected to be
      // (the last read drained it): the kernel need not try it before it arms its poll.
      sqe->ioprio |= IORING_RECVSEND_POLL_FIRST;
    }
    io_uring_sqe_set_data64(sqe, ticket);
  }
  void QueueCancel(uint64_t ticket) {
    io_uring_sqe* sqe = GetSqe();
    io_uring_prep_cancel64(sqe, ticket, 0);
    io_uring_sqe_set_data64(sqe, kRemoveTicket);
  }

  void Foreign(Request r) {
    {
      std::lock_guard<std::mutex> lock(foreign_mu_);
      foreign_.push_back(r);
      has_foreign_.store(true, std::memory_order_release);
    }
    Wake();
  }

  // Owner only: moves other threads' requests into the ring and keeps the wake-up armed.
  void Prepare() {
    if (!ring_fd_tried_) {
      // Every io_uring_enter would otherwise look the ring's descriptor up in the process's
      // file table and drop it again; registered, it names the ring by an index of the
      // calling thread's own. The registration is the owner thread's, which alone enters the
      // ring, and ends with it. Refused (an older kernel), the ring is entered by descriptor.
      ring_fd_tried_ = true;
      io_uring_register_ring_fd(&ring_);
    }
    if (!wake_armed_) {
      io_uring_sqe* sqe = GetSqe();
      io_uring_prep_poll_multishot(sqe, evfd_, POLLIN);
      io_uring_sqe_set_data64(sqe, kWakeTicket);
      wake_armed_ = true;
    }
    if (!has_foreign_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(foreign_mu_);
    for (const Request& r : foreign_) {
      switch (r.kind) {
        case Request::kPoll:
          QueuePoll(r.fd, r.mask, r.ticket);
          break;
        case Request::kRemove:
          QueueRemove(r.ticket);
          break;
        case Request::kRecv:
        case Request::kSend:
        case Request::kPeek:
          QueueTransfer(r.kind, r.fd, r.buf, r.len, r.ticket);
          break;
        case Request::kCancel:
          QueueCancel(r.ticket);
          break;
      }
    }
    foreign_.clear();
    has_foreign_.store(false, std::memory_order_relaxed);
  }

  void Submit(unsigned wait_nr, __kernel_timespec* ts) {
    int r;
    do {
      if (ts != nullptr) {
        io_uring_cqe* cqe;
        r = io_uring_submit_and_wait_timeout(&ring_, &cqe, wait_nr, ts, nullptr);
      } else {
        r = io_uring_submit_and_wait(&ring_, wait_nr);
      }
    } while (r == -EINTR && ts == nullptr && wait_nr > 0);
    // Anything else (the timeout, a signal) ends the wait; what was submitted stays submitted.
    if (r >= 0 || r == -ETIME || r == -EINTR) queued_ = 0;
  }

  // The slot a completion's waiter parks in (poll.cpp): the transfer's, or the direction's.
  static const std::atomic<uintptr_t>* SlotOf(uint64_t ticket) {
    PollDesc* pd = TicketDesc(ticket);
    if (ticket & kTransferBit) return &pd->io[TicketDir(ticket)].slot;
    return TicketDir(ticket) ? &pd->wg : &pd->rg;
  }

  // Hands every completion to its descriptor; true when a wake-up came.
  bool Reap() {
    bool woken = false;
    unsigned head, seen = 0;
    io_uring_cqe* cqe;
    // A large batch hands each completion to a task parked long ago: its descriptor, and the
    // waiter on the task's stack that Unpark reads, are no longer in the cache. Both are
    // fetched a few completions ahead, so that their misses overlap instead of following one
    // another. Only prefetched, never read: a waiter may be gone by the time its turn comes.
    // (Descriptors are recycled, never freed: their slots can always be read.) Completions
    // that came after this look are handed over without.
    const unsigned tail = io_uring_smp_load_acquire(ring_.cq.ktail);
    auto ticket_at = [&](unsigned at) {
      return ring_.cq.cqes[io_uring_cqe_index(&ring_, at, ring_.cq.ring_mask)].user_data;
    };
    io_uring_for_each_cqe(&ring_, head, cqe) {
      const int left = static_cast<int>(tail - head);  // negative past the look's last
      if (left > kDescAhead) {
        if (const uint64_t t = ticket_at(head + kDescAhead); t > kRemoveTicket)
          __builtin_prefetch(SlotOf(t));
      }
      if (left > kWaiterAhead) {
        if (const uint64_t t = ticket_at(head + kWaiterAhead); t > kRemoveTicket) {
          if (const uintptr_t w = SlotOf(t)->load(std::memory_order_relaxed); w > kReady)
            __builtin_prefetch(reinterpret_cast<const void*>(w));
        }
      }
      ++seen;
      const uint64_t ticket = io_uring_cqe_get_data64(cqe);
      if (ticket == kWakeTicket) {
        uint64_t v;
        [[maybe_unused]] ssize_t r = read(evfd_, &v, sizeof v);
        if (!(cqe->flags & IORING_CQE_F_MORE)) wake_armed_ = false;
        woken = true;
        continue;
      }
      if (ticket == kRemoveTicket) continue;
      if (ticket & kTransferBit) {
        NetpollDone(TicketDesc(ticket), TicketDir(ticket) != 0,
                    static_cast<uint16_t>(TicketSeq(ticket)), cqe->res);
        continue;
      }
      if (cqe->res == -ECANCELED) continue;
      PollDesc* pd = TicketDesc(ticket);
      const int dir = TicketDir(ticket);
      const uint32_t seq = TicketSeq(ticket);
      const bool current =
          (pd->arm_seq[dir].load(std::memory_order_relaxed) & 0xffff) == seq && cqe->res >= 0;
      if (current) {
        pd->fired_seq[dir].store(seq, std::memory_order_release);
        NetpollReady(pd, static_cast<uint32_t>(cqe->res));
      } else {
        // An older arm's answer or a failed poll: only a wake-up for the waiter to retry.
        NetpollReady(pd, dir ? POLLOUT : POLLIN);
      }
    }
    io_uring_cq_advance(&ring_, seen);
    if (!wake_armed_) Prepare();  // re-armed now, submitted with the next round
    return woken;
  }

  io_uring ring_;
  int evfd_;
  unsigned queued_ = 0;  // prepared, not yet submitted (owner only)
  bool wake_armed_ = false;
  bool ring_fd_tried_ = false;  // tried once, by the owner (Prepare)
  std::mutex foreign_mu_;
  std::vector<Request> foreign_;
  std::atomic<bool> has_foreign_{false};
};

}  // namespace

Result<std::unique_ptr<Poller>> NewUringPoller() {
  io_uring ring;
  io_uring_params params{};
  // Completions wait for the owner's next system call instead of interrupting it, and the
  // ring's flags say when some wait: other processors judging a virtual Run quiescent, and
  // the owner's own look between tasks, read it.
  params.flags = IORING_SETUP_COOP_TASKRUN | IORING_SETUP_TASKRUN_FLAG;
  int r = io_uring_queue_init_params(kEntries, &ring, &params);
  if (r < 0) return ErrnoError("io_uring_setup", -r);
  if (!(params.features & IORING_FEAT_EXT_ARG)) {
    // Without it every timed wait costs a timeout request of its own.
    io_uring_queue_exit(&ring);
    return ErrnoError("io_uring_setup", ENOSYS);
  }
  int evfd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (evfd < 0) {
    Error err = ErrnoError("eventfd", errno);
    io_uring_queue_exit(&ring);
    return err;
  }
  return std::unique_ptr<Poller>(new UringPoller(ring, evfd));
}

}  // namespace qx::runtime::detail
