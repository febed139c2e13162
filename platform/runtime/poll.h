// The netpoller: a non-blocking file descriptor registered with the netpoller of the
// processor that opened it (epoll or io_uring, see SetNetpoller in runtime.h). A task that
// would block parks until the descriptor is ready or its deadline passes; the other tasks of
// the processor keep running.
//
// Deadlines are absolute times passed in with each call (a connection keeps them as plain
// fields, so setting one costs no system call); kNoDeadline means none. Read and Write try
// the system call first and park only when it would block, except that a Read right after a
// read that drained the descriptor waits for readiness first: on a request/response
// connection one exchange costs one write, one read and a share of one netpoller wait. Under
// io_uring the kernel moves the data of a Write, and of a Read that would wait, itself (the
// processor submits them in batches), so they cost no system call of their own; the buffer
// is the kernel's until the call returns, which never happens before the transfer has
// completed. A Read whose deadline has passed still returns the data the descriptor holds;
// kErrTimeout only when it holds none.
//
// One task may read while another writes; two tasks reading (or writing) the same
// descriptor at once is a bug, reported as an error. Close may be called by any task; it
// wakes the waiting ones with kErrClosed, and the descriptor itself is closed once the last
// call in progress has returned. A PollFd belongs to the Run it was opened in.
#pragma once

#include <cstddef>
#include <span>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/runtime/time.h"

namespace qx::runtime {

namespace detail {
struct PollDesc;
}  // namespace detail

// Two tasks waited for the same direction of one descriptor at once.
extern const Error kErrConcurrentWait;

class PollFd {
 public:
  PollFd() = default;
  // Takes ownership of fd (closing it on failure), makes it non-blocking and registers it.
  // Raises qx::Panic outside Run.
  static Result<PollFd> Open(int fd);
  // Open for a descriptor made non-blocking already (SOCK_NONBLOCK, O_NONBLOCK): saves the
  // two fcntl calls.
  static Result<PollFd> OpenNonBlocking(int fd);
  ~PollFd();
  PollFd(PollFd&& other) noexcept : pd_(other.pd_) { other.pd_ = nullptr; }
  PollFd& operator=(PollFd&& other) noexcept;
  PollFd(const PollFd&) = delete;
  PollFd& operator=(const PollFd&) = delete;

  bool valid() const { return pd_ != nullptr; }
  // The descriptor, or -1. Do not close it yourself.
  int fd() const;

  // Reads up to buf.size() bytes, waiting until some are there. 0 means end of stream.
  Result<size_t> Read(std::span<char> buf, Time deadline);
  // Writes all of data, waiting for room as needed; data.size() on success. With `sent`,
  // that is set to the bytes of data that went out, a failed write's too (they stay sent).
  Result<size_t> Write(std::span<const char> data, Time deadline, size_t* sent = nullptr);
  // Waits until the descriptor may be readable / writable (possibly spuriously: retry the
  // call and wait again on EAGAIN). kErrTimeout, kErrClosed.
  Error WaitRead(Time deadline);
  Error WaitWrite(Time deadline);
  // True when the last Read brought bytes and found the descriptor empty after them on the
  // calling processor thread, which has not looked at the kernel since (its scheduling round
  // is the same): whatever came after that, this thread could learn only by asking the kernel
  // itself, as it would a moment later. False when not known so (then ask: a peek).
  bool KnownEmpty() const;
  // True when bytes, the end of the stream or an error wait to be read, or the descriptor is
  // closed; nothing is taken, and no input waited for. Costs nothing when KnownEmpty; under
  // io_uring a look through the processor's ring (a task switch, no system call of its own);
  // else one peek.
  bool InputPending();
  // Call before a system call of your own on fd(), and End after it, so that a concurrent
  // Close does not close the descriptor under it. Begin fails with kErrClosed.
  Error Begin();
  void End();

  // Closes the descriptor (see above). kErrClosed when closed already.
  Error Close();

 private:
  // Write's loop: `done` counts the bytes of data that went out, a failed write's too.
  Error WriteFrom(std::span<const char> data, Time deadline, size_t& done);

  detail::PollDesc* pd_ = nullptr;
};

}  // namespace qx::runtime
