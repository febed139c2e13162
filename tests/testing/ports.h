// A TCP port of 127.0.0.1 for a process the test starts and tells where to listen.
//
//   int port = qx::testing::FreeTCPPort();
//   Spawn(helper, {"PORT=" + std::to_string(port)});
//
// The port was free when the call returned: the kernel picked it for a socket that is closed
// again. Another process may take it meanwhile, so use it at once; a server inside the test
// process listens on port 0 instead (TestServer does).
#pragma once

#include <memory>
#include <string_view>

#include "platform/net/tcp.h"

namespace qx::testing {

int FreeTCPPort();

// A listener on 127.0.0.1 at a port the kernel picks, for a server inside the test process; a
// failure raises a Panic whose message starts with `who`.
std::unique_ptr<net::Listener> ListenLoopback(std::string_view who);

}  // namespace qx::testing
