// A peer on 127.0.0.1 that accepts connections and reads whatever arrives but never writes:
// a TLS server that never answers the handshake, a proxy that never answers CONNECT.
//
//   qx::testing::SilentServer silent;             // inside runtime::Run
//   ... dial silent.Addr(), expect the client's own timeout ...
//
// - Each connection is closed `backstop` after it was accepted, so a client that does not
//   bound its wait still ends (and its test fails on the time it took rather than hanging).
// - The destructor stops accepting, closes every connection and waits for their tasks; make
//   and destroy it inside runtime::Run.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/tcp.h"
#include "platform/runtime/time.h"
#include "platform/runtime/wait_group.h"

namespace qx::testing {

class SilentServer {
 public:
  explicit SilentServer(runtime::Duration backstop = std::chrono::seconds(10));
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // "127.0.0.1:port"
  const std::string& Addr() const { return addr_; }
  int Connections() const { return conns_.load(); }
  // Bytes received on all connections so far.
  size_t BytesRead() const { return bytes_.load(); }

 private:
  void Swallow(std::shared_ptr<net::TCPConn> c);

  const runtime::Duration backstop_;
  std::unique_ptr<net::Listener> ln_;
  std::string addr_;
  std::atomic<int> conns_{0};
  std::atomic<size_t> bytes_{0};
  std::mutex mu_;
  std::vector<std::shared_ptr<net::TCPConn>> live_;
  runtime::WaitGroup wg_;
};

}  // namespace qx::testing
