#include "platform/net/tcp.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/net/dns.h"
#include "platform/runtime/errors.h"

namespace qx::net {
namespace {

using runtime::Duration;
using runtime::ErrnoError;
using runtime::Now;

using detail::FromCount;
using detail::LocalOf;
using detail::ToCount;

// The shortest share of the remaining time one address of several gets.
constexpr Duration kMinAttempt = std::chrono::seconds(2);
// The value of the socket options turned on; static, so that the kernel reads it from a page
// it has read before rather than from the calling task's stack.
constexpr int kOn = 1;
// Per thread: the addresses a dial hands the kernel (connect's peer, getsockname's result)
// pass through this record, which the kernel has touched before, rather than through the
// calling task's stack or a new page of connection records every few dials. On a machine
// where the kernel's first touch of a page is slow, that touch is paid once per thread.
thread_local Addr t_kernel_addr;

Error DialError(const Addr& addr, const Error& err) {
  if (err == kErrTimeout || err == kErrClosed) return err;
  return NewError("dial tcp " + addr.ToString() + ": " + std::string(err.Message()), err,
                  err.Code());
}

}  // namespace

Error TCPConn::Wrap(const char* op, const Error& err) const {
  // The shared values stay themselves so that they can be compared cheaply.
  if (err == kErrTimeout || err == kErrClosed) return err;
  return NewError(std::string(op) + " tcp " + local_.ToString() + "->" + remote_.ToString() + ": " +
                      std::string(err.Message()),
                  err, err.Code());
}

Result<size_t> TCPConn::Read(std::span<char> buf) {
  if (buf.empty()) return size_t{0};
  Result<size_t> n = fd_.Read(buf, FromCount(read_deadline_.load(std::memory_order_relaxed)));
  if (!n) return Wrap("read", n.error());
  if (*n == 0) return io::kEOF;
  return n;
}

Result<size_t> TCPConn::Write(std::span<const char> data) {
  size_t sent = 0;
  return WriteCounted(data, sent);
}

Result<size_t> TCPConn::WriteCounted(std::span<const char> data, size_t& sent) {
  Result<size_t> n =
      fd_.Write(data, FromCount(write_deadline_.load(std::memory_order_relaxed)), &sent);
  if (!n) return Wrap("write", n.error());
  return n;
}

Error TCPConn::Close() { return fd_.Close(); }

Error TCPConn::SetReadDeadline(Time t) {
  if (!fd_.valid()) return kErrClosed;
  read_deadline_.store(ToCount(t), std::memory_order_relaxed);
  return Error();
}

Error TCPConn::SetWriteDeadline(Time t) {
  if (!fd_.valid()) return kErrClosed;
  write_deadline_.store(ToCount(t), std::memory_order_relaxed);
  return Error();
}

bool TCPConn::InputPending() { return fd_.InputPending(); }

Error TCPConn::CloseWrite() {
  QX_RETURN_IF_ERROR(fd_.Begin());
  int r = shutdown(fd_.fd(), SHUT_WR);
  int e = errno;
  fd_.End();
  return r == 0 ? Error() : Wrap("shutdown", ErrnoError("shutdown", e));
}

Error TCPConn::SetKeepAlive(Duration idle) {
  QX_RETURN_IF_ERROR(fd_.Begin());
  int on = idle > Duration::zero() ? 1 : 0;
  int secs = static_cast<int>(
      std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(idle).count()));
  int r = setsockopt(fd_.fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  if (r == 0 && on) {
    r = setsockopt(fd_.fd(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    if (r == 0) r = setsockopt(fd_.fd(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  }
  int e = errno;
  fd_.End();
  return r == 0 ? Error() : ErrnoError("setsockopt", e);
}

Result<std::unique_ptr<TCPConn>> DialAddr(const Addr& addr, Time deadline, const Addr& local) {
  int s = socket(addr.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return DialError(addr, ErrnoError("socket", errno));
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &kOn, sizeof kOn);
  if (!local.empty() && bind(s, local.sockaddr_ptr(), local.sockaddr_len()) != 0) {
    Error err = ErrnoError("bind", errno);
    close(s);
    return DialError(addr, err);
  }
  QX_ASSIGN_OR_RETURN(runtime::PollFd fd, runtime::PollFd::OpenNonBlocking(s));
  // The peer's address is handed to the kernel from this thread's scratch record (see
  // t_kernel_addr); no task switch lies between filling it and the calls that read it.
  Addr& peer = t_kernel_addr;
  peer = addr;
  if (connect(s, peer.sockaddr_ptr(), peer.sockaddr_len()) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      return DialError(addr, ErrnoError("connect", errno));
    }
    // A near peer (loopback above all) has often finished the handshake by now. Asking again
    // ends the dial at once instead of parking until this task runs again, which on a busy
    // processor can take longer than the dial timeout (and holds a dialer's slot meanwhile).
    if (connect(s, peer.sockaddr_ptr(), peer.sockaddr_len()) != 0 && errno != EISCONN) {
      if (errno != EALREADY && errno != EINPROGRESS && errno != EINTR) {
        return DialError(addr, ErrnoError("connect", errno));
      }
      for (;;) {
        if (Error err = fd.WaitWrite(deadline)) return DialError(addr, err);
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
        if (soerr == 0) break;
        if (soerr != EINPROGRESS && soerr != EALREADY && soerr != EINTR) {
          return DialError(addr, ErrnoError("connect", soerr));
        }
      }
    }
  }
  Addr& self = t_kernel_addr;  // taken again: other tasks may have dialed while this one waited
  self.ReadLocalOf(s);
  return std::make_unique<TCPConn>(std::move(fd), self, addr);
}

Result<std::unique_ptr<TCPConn>> DialTCP(std::string_view address, const DialOptions& opts) {
  QX_ASSIGN_OR_RETURN(auto hp, SplitHostPort(address));
  Result<uint16_t> port = ParsePort(hp.second);
  if (!port) return NewError("dial tcp " + std::string(address) + ": unknown port", port.error());
  QX_ASSIGN_OR_RETURN(std::vector<Addr> addrs, LookupIP(hp.first, opts.deadline, !opts.dual_stack));
  if (addrs.empty()) return NewError("dial tcp " + std::string(address) + ": no suitable address");
  Error last;
  for (size_t i = 0; i < addrs.size(); ++i) {
    Time attempt = opts.deadline;
    if (opts.deadline != kNoDeadline) {
      Time now = Now();
      if (now >= opts.deadline) return kErrTimeout;
      // Leave time for the addresses after this one, as long as each gets a fair try.
      Duration share = (opts.deadline - now) / static_cast<int64_t>(addrs.size() - i);
      if (share < kMinAttempt) share = std::min<Duration>(kMinAttempt, opts.deadline - now);
      attempt = now + share;
    }
    Result<std::unique_ptr<TCPConn>> c = DialAddr(addrs[i].WithPort(*port), attempt, opts.local);
    if (c) return c;
    last = c.error();
  }
  if (last == kErrTimeout && opts.deadline != kNoDeadline && Now() < opts.deadline) {
    return NewError("dial tcp " + std::string(address) + ": every address timed out", last);
  }
  return last;
}

Result<std::unique_ptr<Listener>> Listener::Listen(std::string_view address) {
  QX_ASSIGN_OR_RETURN(Addr addr, Addr::Parse(address));
  int s = socket(addr.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return ErrnoError("listen tcp " + addr.ToString() + ": socket", errno);
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &kOn, sizeof kOn);
  if (bind(s, addr.sockaddr_ptr(), addr.sockaddr_len()) != 0 || listen(s, 4096) != 0) {
    Error err = ErrnoError("listen tcp " + addr.ToString(), errno);
    close(s);
    return err;
  }
  Addr bound = LocalOf(s);
  QX_ASSIGN_OR_RETURN(runtime::PollFd fd, runtime::PollFd::OpenNonBlocking(s));
  return std::unique_ptr<Listener>(new Listener(std::move(fd), bound));
}

Result<std::unique_ptr<TCPConn>> Listener::Accept(Time deadline) {
  for (;;) {
    QX_RETURN_IF_ERROR(fd_.Begin());
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int c = accept4(fd_.fd(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    int e = errno;
    fd_.End();
    if (c >= 0) {
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &kOn, sizeof kOn);
      Addr remote = Addr::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
      Addr local = LocalOf(c);
      QX_ASSIGN_OR_RETURN(runtime::PollFd fd, runtime::PollFd::OpenNonBlocking(c));
      return std::make_unique<TCPConn>(std::move(fd), local, remote);
    }
    if (e == EINTR || e == ECONNABORTED) continue;
    if (e != EAGAIN) return ErrnoError("accept", e);
    QX_RETURN_IF_ERROR(fd_.WaitRead(deadline));
  }
}

}  // namespace qx::net
