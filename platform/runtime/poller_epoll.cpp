// The epoll backend: descriptors are registered once, edge-triggered, and readiness is
// reported whether or not a task waits (the descriptor's slot keeps it as kReady). The
// processor's wake-up is an eventfd registered level-triggered with a null cookie.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/runtime/errors.h"
#include "platform/runtime/poll_desc.h"
#include "platform/runtime/poller.h"
#include "platform/runtime/processor.h"

namespace qx::runtime::detail {
namespace {

static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLERR == POLLERR &&
                  EPOLLHUP == POLLHUP && EPOLLRDHUP == POLLRDHUP,
              "epoll and poll(2) share their event bits");

constexpr int kMaxEvents = 256;

// True when descriptor fd has something to read now (for an epoll descriptor: events are
// ready), without consuming it.
bool Readable(int fd, int timeout_ms) {
  pollfd pfd{fd, POLLIN, 0};
  int n;
  do {
    n = poll(&pfd, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

class EpollPoller final : public Poller {
 public:
  EpollPoller(int epfd, int evfd) : epfd_(epfd), evfd_(evfd) {}
  ~EpollPoller() override {
    close(epfd_);
    close(evfd_);
  }

  const char* Name() const override { return "epoll"; }

  Error Add(int fd, PollDesc* pd) override {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = pd;
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) return ErrnoError("epoll_ctl", errno);
    return Error();
  }

  void Remove(int fd, PollDesc*) override { epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr); }

  uint64_t Arm(PollDesc*, bool) override { return 0; }
  void Disarm(PollDesc*, bool, uint64_t) override {}

  // Calls wait for readiness here, so the kernel is never handed a transfer.
  bool Transfers(bool) const override { return false; }
  uint64_t StartTransfer(PollDesc*, bool, char*, size_t, bool) override { return 0; }
  void CancelTransfer(uint64_t) override {}

  bool Wait(bool immediate, Time until) override {
    int n;
    if (immediate) {
      n = epoll_wait(epfd_, events_, kMaxEvents, 0);
    } else if (until == kNoDeadline) {
      n = epoll_wait(epfd_, events_, kMaxEvents, -1);
    } else {
      Duration left = until - Now();
      if (left < Duration::zero()) left = Duration::zero();
      timespec ts;
      ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
      n = epoll_pwait2(epfd_, events_, kMaxEvents, &ts, nullptr);
      if (n < 0 && errno == ENOSYS) {
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        n = epoll_wait(epfd_, events_, kMaxEvents,
                       static_cast<int>(std::min<int64_t>(ms, 1 << 30)));
      }
    }
    bool woken = false;
    for (int i = 0; i < n; ++i) {
      void* ptr = events_[i].data.ptr;
      if (ptr == nullptr) {
        uint64_t v;
        [[maybe_unused]] ssize_t r = read(evfd_, &v, sizeof v);
        woken = true;
      } else {
        NetpollReady(ptr, events_[i].events);
      }
    }
    return woken;
  }

  void Wake() override {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = write(evfd_, &one, sizeof one);
  }

  void Flush() override {}
  bool Pending() override { return Readable(epfd_, 0); }
  // poll, not epoll_wait: the events stay queued, so a processor deciding whether a virtual
  // Run is quiescent sees them until this one takes them.
  void WaitPending() override { Readable(epfd_, -1); }

 private:
  int epfd_;
  int evfd_;
  epoll_event events_[kMaxEvents];
};

}  // namespace

Result<std::unique_ptr<Poller>> NewEpollPoller() {
  int epfd = epoll_create1(EPOLL_CLOEXEC);
  if (epfd < 0) return ErrnoError("epoll_create1", errno);
  int evfd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (evfd < 0) {
    Error err = ErrnoError("eventfd", errno);
    close(epfd);
    return err;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;  // level-triggered: stays ready until read
  ev.data.ptr = nullptr;
  if (epoll_ctl(epfd, EPOLL_CTL_ADD, evfd, &ev) != 0) {
    Error err = ErrnoError("epoll_ctl", errno);
    close(epfd);
    close(evfd);
    return err;
  }
  return std::unique_ptr<Poller>(new EpollPoller(epfd, evfd));
}

}  // namespace qx::runtime::detail
