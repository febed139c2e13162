#include "platform/net/udp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/runtime/errors.h"

namespace qx::net {
namespace {

using runtime::ErrnoError;

using detail::FromCount;
using detail::LocalOf;
using detail::ToCount;

}  // namespace

Error UDPConn::Wrap(const char* op, const Error& err) const {
  if (err == kErrTimeout || err == kErrClosed) return err;
  std::string text = std::string(op) + " udp " + local_.ToString();
  if (!remote_.empty()) text += "->" + remote_.ToString();
  return NewError(text + ": " + std::string(err.Message()), err, err.Code());
}

Result<size_t> UDPConn::Read(std::span<char> buf) {
  const Time deadline = FromCount(read_deadline_.load(std::memory_order_relaxed));
  // Every datagram is a read of its own, so the stream-oriented "drained" shortcut of
  // PollFd::Read does not apply: receive until the socket says it is empty, then wait.
  for (;;) {
    QX_RETURN_IF_ERROR(fd_.Begin());
    ssize_t n = recv(fd_.fd(), buf.data(), buf.size(), MSG_DONTWAIT);
    int e = errno;
    fd_.End();
    if (n >= 0) return static_cast<size_t>(n);
    if (e == EINTR) continue;
    if (e != EAGAIN) return Wrap("read", ErrnoError("read", e));
    if (Error err = fd_.WaitRead(deadline)) return Wrap("read", err);
  }
}

Result<size_t> UDPConn::Write(std::span<const char> data) {
  Result<size_t> n = fd_.Write(data, FromCount(write_deadline_.load(std::memory_order_relaxed)));
  if (!n) return Wrap("write", n.error());
  return n;
}

Error UDPConn::Close() { return fd_.Close(); }

Error UDPConn::SetReadDeadline(Time t) {
  if (!fd_.valid()) return kErrClosed;
  read_deadline_.store(ToCount(t), std::memory_order_relaxed);
  return Error();
}

Error UDPConn::SetWriteDeadline(Time t) {
  if (!fd_.valid()) return kErrClosed;
  write_deadline_.store(ToCount(t), std::memory_order_relaxed);
  return Error();
}

Result<std::unique_ptr<UDPConn>> DialUDP(const Addr& addr) {
  const std::string where = "dial udp " + addr.ToString();
  int s = socket(addr.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) {
    const int e = errno;
    return ErrnoError(where + ": socket", e);
  }
  if (connect(s, addr.sockaddr_ptr(), addr.sockaddr_len()) != 0) {
    const int e = errno;
    Error err = ErrnoError(where + ": connect", e);
    close(s);
    return err;
  }
  Addr self = LocalOf(s);
  QX_ASSIGN_OR_RETURN(runtime::PollFd fd, runtime::PollFd::Open(s));
  return std::make_unique<UDPConn>(std::move(fd), self, addr);
}

Result<std::unique_ptr<UDPConn>> ListenUDP(std::string_view address) {
  QX_ASSIGN_OR_RETURN(Addr addr, Addr::Parse(address));
  int s = socket(addr.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) {
    const int e = errno;
    return ErrnoError("listen udp " + addr.ToString() + ": socket", e);
  }
  if (bind(s, addr.sockaddr_ptr(), addr.sockaddr_len()) != 0) {
    const int e = errno;
    Error err = ErrnoError("listen udp " + addr.ToString(), e);
    close(s);
    return err;
  }
  Addr bound = LocalOf(s);
  QX_ASSIGN_OR_RETURN(runtime::PollFd fd, runtime::PollFd::Open(s));
  return std::make_unique<UDPConn>(std::move(fd), bound, Addr());
}

}  // namespace qx::net
