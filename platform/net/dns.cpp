#include "platform/net/dns.h"

#include <netdb.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/blocking.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/event.h"

namespace qx::net {
namespace {

// Shared between the waiting task and the helper thread, which may outlive the wait.
struct Lookup {
  std::string host;
  bool ipv4_only = false;
  runtime::Event done;
  std::vector<Addr> addrs;
  Error err;
};

void Resolve(Lookup& l) {
  addrinfo hints{};
  hints.ai_family = l.ipv4_only ? AF_INET : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(l.host.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    std::string why = rc == EAI_NONAME || rc == EAI_NODATA ? "no such host" : gai_strerror(rc);
    l.err = NewError("lookup " + l.host + ": " + why);
    return;
  }
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    Addr a = Addr::FromSockaddr(ai->ai_addr, ai->ai_addrlen).WithPort(0);
    if (a.empty()) continue;
    bool dup = false;
    for (const Addr& b : l.addrs) dup = dup || b == a;
    if (!dup) l.addrs.push_back(a);
  }
  freeaddrinfo(res);
  if (l.addrs.empty()) l.err = NewError("lookup " + l.host + ": no such host");
}

}  // namespace

Result<std::vector<Addr>> LookupIP(std::string_view host, runtime::Time deadline, bool ipv4_only) {
  if (Result<Addr> ip = Addr::FromIP(host, 0)) {
    if (ipv4_only && !ip->IsIPv4()) {
      return NewError("lookup " + std::string(host) + ": no suitable address");
    }
    return std::vector<Addr>{*ip};
  }
  if (deadline != runtime::kNoDeadline && deadline <= runtime::Now()) return runtime::kErrTimeout;
  auto l = std::make_shared<Lookup>();
  l->host = std::string(host);
  l->ipv4_only = ipv4_only;
  runtime::BlockingDetached([l] {
    Resolve(*l);
    l->done.Set();
  });
  if (!l->done.Wait(deadline)) return runtime::kErrTimeout;
  if (l->err) return l->err;
  return l->addrs;
}

}  // namespace qx::net
