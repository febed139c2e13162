// The netpoller backend of one processor: where the processor learns that registered
// descriptors became ready, and where it sleeps when it has nothing to run. Internal to
// platform/runtime; tasks use PollFd (poll.h).
//
// Backends: epoll (poller_epoll.cpp; edge-triggered registration, readiness reported whether
// or not a task waits) and io_uring (poller_uring.cpp; a receive into the reader's buffer or a
// one-shot poll request per wait, all of a round's requests submitted and its completions
// reaped in one io_uring_enter). NewPoller
// picks one by the runtime's setting (SetNetpoller, runtime.h); every processor of a Run uses
// the same backend.
//
// Contract:
//  - Add registers fd for desc when the descriptor is opened; Remove forgets it right before
//    fd is closed. Both may be called from any thread.
//  - A waiter about to park on one direction of desc calls Arm on the poller of the thread it
//    parks on (a plain thread uses the descriptor's home poller) and, once resumed, Disarm
//    with the ticket Arm returned. A backend that reports readiness unasked returns ticket 0
//    and does nothing in Disarm.
//  - Wait runs on the owning processor's thread only. It hands every readiness event to
//    NetpollReady (processor.h) as poll(2) event bits, waits at most until `until`
//    (kNoDeadline: no limit; `immediate`: not at all), and returns true when it consumed a
//    wake-up sent by Wake (any thread).
//  - Transfers(write) is true for a backend that moves the data of that direction itself
//    (io_uring). Then a Read or Write that would wait calls StartTransfer on the poller of
//    the thread it parks on (a plain thread: the home poller) and parks on desc->io[write];
//    the completion is handed to NetpollDone (processor.h) on that poller's owner.
//    CancelTransfer asks the kernel to end it early; its completion still comes (with the
//    bytes moved or -ECANCELED), and only then may the buffer be reused or the descriptor
//    closed. A peek (StartTransfer with peek set, read direction) copies at most len bytes of
//    what waits to be read without taking it, and never waits for input: it completes with
//    -EAGAIN when nothing waits.
//  - Flush (owner thread) hands queued requests to the kernel, so that a processor about to
//    sleep by other means (WaitPending) leaves nothing unsent.
//  - Pending (any thread) is true when Wait would find something at once; WaitPending
//    (owner thread) blocks until it would, consuming nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/time.h"

namespace qx::runtime::detail {

struct PollDesc;

class Poller {
 public:
  virtual ~Poller() = default;

  // "epoll" or "io_uring".
  virtual const char* Name() const = 0;

  virtual Error Add(int fd, PollDesc* pd) = 0;
  virtual void Remove(int fd, PollDesc* pd) = 0;

  virtual uint64_t Arm(PollDesc* pd, bool write) = 0;
  virtual void Disarm(PollDesc* pd, bool write, uint64_t ticket) = 0;

  virtual bool Transfers(bool write) const = 0;
  virtual uint64_t StartTransfer(PollDesc* pd, bool write, char* buf, size_t len, bool peek) = 0;
  virtual void CancelTransfer(uint64_t ticket) = 0;

  virtual bool Wait(bool immediate, Time until) = 0;
  virtual void Wake() = 0;

  virtual void Flush() = 0;
  virtual bool Pending() = 0;
  virtual void WaitPending() = 0;
};

// The backend for `which` (poller.cpp): kAuto takes io_uring and falls back to epoll when the
// kernel refuses a ring; kIoUring fails then.
Result<std::unique_ptr<Poller>> NewPoller(Netpoller which);

Result<std::unique_ptr<Poller>> NewEpollPoller();
Result<std::unique_ptr<Poller>> NewUringPoller();

}  // namespace qx::runtime::detail
