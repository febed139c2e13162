// UDP sockets: a connected one that sends datagrams to one peer (DialUDP), and a bound one
// that receives them (ListenUDP).
//
//   auto conn = DialUDP(addr);            // no handshake: succeeds without a listener
//   conn->Write("a:1|c");                 // one write is one datagram
//   auto in = ListenUDP("127.0.0.1:0");
//   size_t n = *in->Read(buf);            // one datagram, cut to buf.size()
//
// - A connected socket learns of a peer that does not listen only from the ICMP answer to
//   an earlier datagram: a later write (or read) then fails with ECONNREFUSED.
// - Read and Write park the task until the socket is ready or its deadline passes (the
//   timeout value). A datagram larger than the socket allows fails with EMSGSIZE.
// - Concurrency as for every Conn: one reader and one writer at a time; Close from anywhere.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "platform/net/conn.h"
#include "platform/runtime/poll.h"

namespace qx::net {

class UDPConn final : public Conn {
 public:
  UDPConn(runtime::PollFd fd, Addr local, Addr remote)
      : fd_(std::move(fd)), local_(local), remote_(remote) {}

  // Receives one datagram (the part that fits buf).
  Result<size_t> Read(std::span<char> buf) override;
  using Conn::Write;
  // Sends data as one datagram (connected sockets only).
  Result<size_t> Write(std::span<const char> data) override;
  Error Close() override;
  Error SetReadDeadline(Time t) override;
  Error SetWriteDeadline(Time t) override;
  Addr LocalAddr() const override { return local_; }
  // The peer of a connected socket; empty for a listening one.
  Addr RemoteAddr() const override { return remote_; }

 private:
  Error Wrap(const char* op, const Error& err) const;

  runtime::PollFd fd_;
  Addr local_, remote_;
  std::atomic<int64_t> read_deadline_{0};  // Time's count; 0 = none
  std::atomic<int64_t> write_deadline_{0};
};

// A socket connected to addr (from an ephemeral local port).
Result<std::unique_ptr<UDPConn>> DialUDP(const Addr& addr);
// A socket bound to "ip:port" (port 0 picks a free one; see LocalAddr()).
Result<std::unique_ptr<UDPConn>> ListenUDP(std::string_view address);

}  // namespace qx::net
