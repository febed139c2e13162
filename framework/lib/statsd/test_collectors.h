// Test collectors on 127.0.0.1: the peers of the statsd tests. Both are used on a task of a
// Run; reads never wait on the clock, so they work the same under a virtual clock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/net/tcp.h"
#include "platform/net/udp.h"

namespace qx::statsd::testing {

// Receives datagrams.
class UdpCollector {
 public:
  UdpCollector();
  std::string Address() const { return conn_->LocalAddr().ToString(); }
  // The datagrams that arrived, after waiting (a bounded number of scheduling rounds) until
  // at least `want` are there.
  std::vector<std::string> Datagrams(size_t want = 0);
  // The lines of those datagrams.
  std::vector<std::string> Lines(size_t want = 0);

 private:
  std::vector<std::string> Receive(size_t want, bool lines);

  std::unique_ptr<net::UDPConn> conn_;
};

// Accepts connections and reads newline-terminated lines from them, one after the other.
class TcpCollector {
 public:
  // Listens on a free port, or on `address` when given.
  explicit TcpCollector(const std::string& address = "127.0.0.1:0");
  std::string Address() const { return listener_->LocalAddr().ToString(); }
  // The lines received so far (waiting, bounded, until at least `want` are there). A
  // connection ending in the middle of a line leaves that piece out, as a collector does.
  std::vector<std::string> Lines(size_t want = 0);
  // Those pieces, in the order their connections ended.
  const std::vector<std::string>& pieces() const { return pieces_; }
  // Connections accepted so far.
  int accepted() const { return accepted_; }
  // Closes the current connection (the client's next writes fail).
  void DropConnection();

 private:
  void Poll();

  std::unique_ptr<net::Listener> listener_;
  std::unique_ptr<net::TCPConn> conn_;
  std::string partial_;
  std::vector<std::string> lines_;
  std::vector<std::string> pieces_;
  int accepted_ = 0;
};

// Splits text on '\n', leaving out an empty last piece.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace qx::statsd::testing
