#include "tests/testing/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/base/error.h"

namespace qx::testing {

int FreeTCPPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw Panic("no free TCP port on 127.0.0.1");
  return ntohs(sa.sin_port);
}

std::unique_ptr<net::Listener> ListenLoopback(std::string_view who) {
  Result<std::unique_ptr<net::Listener>> ln = net::Listener::Listen("127.0.0.1:0");
  if (!ln) throw Panic(std::string(who) + ": " + std::string(ln.error().Message()));
  return std::move(*ln);
}

}  // namespace qx::testing
