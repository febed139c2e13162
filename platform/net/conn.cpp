#include "platform/net/conn.h"

#include <sys/socket.h>

#include <cerrno>

namespace qx::net {

bool IsTimeout(const Error& err) noexcept { return runtime::IsTimeout(err); }

bool IsConnectionReset(const Error& err) noexcept {
  for (const ErrorInfo* e = err.info(); e != nullptr; e = e->cause().get()) {
    if (e->code() && (*e->code() == ECONNRESET || *e->code() == EPIPE)) return true;
  }
  return false;
}

bool IsDescriptorShortage(const Error& err) noexcept {
  for (const ErrorInfo* e = err.info(); e != nullptr; e = e->cause().get()) {
    if (e->code() && (*e->code() == EMFILE || *e->code() == ENFILE)) return true;
  }
  return false;
}

Addr detail::LocalOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Addr();
  return Addr::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
}

}  // namespace qx::net
