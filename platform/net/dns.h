// Host name lookup through the system resolver, run on the runtime's helper threads so that
// the calling task only waits as long as its deadline allows.
#pragma once

#include <string_view>
#include <vector>

#include "platform/net/addr.h"
#include "platform/runtime/time.h"

namespace qx::net {

// The addresses of host (port 0), in the resolver's order; an IP text is returned as it is,
// without a lookup. ipv4_only keeps IPv4 addresses only. Fails with the timeout value when
// the deadline passes first (the lookup itself then finishes in the background), or with
// "lookup <host>: <reason>".
Result<std::vector<Addr>> LookupIP(std::string_view host, runtime::Time deadline,
                                   bool ipv4_only = false);

}  // namespace qx::net
