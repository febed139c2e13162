// TCP connections, dialing and listening.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "platform/net/conn.h"
#include "platform/runtime/poll.h"

namespace qx::net {

class TCPConn final : public Conn {
 public:
  // Wraps a connected socket (registered with the netpoller).
  TCPConn(runtime::PollFd fd, Addr local, Addr remote)
      : fd_(std::move(fd)), local_(local), remote_(remote) {}

  Result<size_t> Read(std::span<char> buf) override;
  using Conn::Write;
  Result<size_t> Write(std::span<const char> data) override;
  Result<size_t> WriteCounted(std::span<const char> data, size_t& sent) override;
  Error Close() override;
  Error SetReadDeadline(Time t) override;
  Error SetWriteDeadline(Time t) override;
  Addr LocalAddr() const override { return local_; }
  Addr RemoteAddr() const override { return remote_; }
  bool InputPending() override;

  // Closes the sending half (the peer reads the end of the stream).
  Error CloseWrite();
  // TCP keep-alive probes every `idle` (0 turns them off).
  Error SetKeepAlive(runtime::Duration idle);
  int fd() const { return fd_.fd(); }

 private:
  Error Wrap(const char* op, const Error& err) const;

  runtime::PollFd fd_;
  Addr local_, remote_;
  std::atomic<int64_t> read_deadline_{0};  // Time's count; 0 = none
  std::atomic<int64_t> write_deadline_{0};
};

struct DialOptions {
  // The dial as a whole (lookup included) ends here; kNoDeadline means none.
  Time deadline = kNoDeadline;
  // Local address to dial from (empty: any).
  Addr local;
  // true: IPv4 and IPv6 addresses ("tcp"); false: IPv4 only ("tcp4").
  bool dual_stack = false;
};

// Dials "host:port": looks the host up (bounded by the deadline), then tries its addresses in
// order, giving each a fair share of the time left, and returns the first connection made or
// the last error. A dial that runs out of time fails with the timeout value.
Result<std::unique_ptr<TCPConn>> DialTCP(std::string_view address, const DialOptions& opts = {});
// Dials one address.
Result<std::unique_ptr<TCPConn>> DialAddr(const Addr& addr, Time deadline, const Addr& local = {});

class Listener {
 public:
  // Listens on "ip:port" (port 0 picks a free one; see LocalAddr()).
  static Result<std::unique_ptr<Listener>> Listen(std::string_view address);
  ~Listener() = default;

  // Waits for the next connection (until the deadline). kErrClosed after Close.
  Result<std::unique_ptr<TCPConn>> Accept(Time deadline = kNoDeadline);
  Error Close() { return fd_.Close(); }
  const Addr& LocalAddr() const { return addr_; }

 private:
  Listener(runtime::PollFd fd, Addr addr) : fd_(std::move(fd)), addr_(addr) {}
  runtime::PollFd fd_;
  Addr addr_;
};

}  // namespace qx::net
