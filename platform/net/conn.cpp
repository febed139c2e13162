#include "platform/net/conn.h"

#include <sys/socket.h>

#include <cerrno>

namespace qx::net {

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

Result<size_t> Conn::WriteCounted(std::span<const char> data, size_t& sent) {
  Result<size_t> n = Write(data);
  sent = n ? *n : 0;
  return n;
}

Addr detail::LocalOf(int fd) {
  Addr a;
  a.ReadLocalOf(fd);
  return a;
}

}  // namespace qx::net
