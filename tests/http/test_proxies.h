// Proxies on 127.0.0.1 for client tests: an HTTP CONNECT proxy that demands the credentials
// "proxyuser:secret" (Proxy-Authorization: Basic) and a SOCKS5 proxy that demands the user
// "su" with the password "sp". Both tunnel to the address the client asks for and count the
// tunnels they opened and the clients they refused. Must be made and destroyed inside
// runtime::Run; the destructor stops both and waits for their connections to end.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/net/conn.h"
#include "platform/net/tcp.h"
#include "platform/runtime/wait_group.h"

namespace qx::testing {

class Proxies {
 public:
  Proxies();
  ~Proxies();
  std::string ConnectAddr() const { return connect_ln_->LocalAddr().ToString(); }
  std::string SocksAddr() const { return socks_ln_->LocalAddr().ToString(); }
  std::atomic<int> tunnels{0};
  std::atomic<int> refused{0};
  // When set, the SOCKS5 proxy also serves clients that offer no authentication at all.
  std::atomic<bool> socks_anonymous{false};

 private:
  void AcceptLoop(net::Listener* ln, bool http);
  void ServeConnect(std::shared_ptr<net::Conn> c);
  void ServeSocks(std::shared_ptr<net::Conn> c);

  std::unique_ptr<net::Listener> connect_ln_, socks_ln_;
  runtime::WaitGroup wg_;
};

// Relays bytes both ways until either side ends.
void Relay(std::shared_ptr<net::Conn> a, std::shared_ptr<net::Conn> b);

}  // namespace qx::testing
