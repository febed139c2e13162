// PipeConns: two connected in-memory ends that behave like a network connection (read, write,
// close, deadlines), for wire tests without sockets and for body streams.
//
// A write copies the bytes into a pooled buffer and queues it for the other end without
// waiting while fewer than four buffers are queued; a fifth write waits for the reader, the
// write deadline or the close of the pair. A read copies what is queued into the caller's
// room; it waits only when nothing is queued. Data written before a close is still read;
// end of input comes after it. Closing either end closes the pair.
//
// Each end is read by one task and written by one task at a time; deadlines may be set while
// a read or write waits. Works from tasks and from plain threads. Destroying an end closes
// the pair.
//
// Process-wide state of this package: the pool of idle write buffers (at most 4096), in
// pipe_conns.cpp, made on first use and kept for the process.
#pragma once

#include <memory>
#include <string_view>

#include "platform/base/error.h"
#include "platform/net/conn.h"

namespace qx::http::httputil {

// "connection closed": a write to (or waiting on) a closed pair.
extern const Error kErrPipeClosed;
// "timeout": a deadline of a pipe end passed; one value for the process. It carries the
// runtime's timeout value as its cause (and ETIMEDOUT as its code), so every timeout test
// recognises it. Made on first use, since it is built on another package's value.
const Error& TimeoutError();
// The text the ends give as their address.
inline constexpr std::string_view kPipeAddr = "pipe";

namespace detail {
struct PipeState;
}  // namespace detail

class PipeConns {
 public:
  PipeConns();
  ~PipeConns();
  PipeConns(const PipeConns&) = delete;
  PipeConns& operator=(const PipeConns&) = delete;

  // The two ends. Conn1's writes are read by Conn2 and the reverse.
  net::Conn& Conn1() { return *c1_; }
  net::Conn& Conn2() { return *c2_; }
  // Hands an end over (for a dial function); the pair's state lives on with it.
  std::unique_ptr<net::Conn> TakeConn1() { return std::move(c1_); }
  std::unique_ptr<net::Conn> TakeConn2() { return std::move(c2_); }

  // Closes the pair once; later calls do nothing.
  void Close();

 private:
  std::shared_ptr<detail::PipeState> s_;
  std::unique_ptr<net::Conn> c1_;
  std::unique_ptr<net::Conn> c2_;
};

std::unique_ptr<PipeConns> NewPipeConns();

}  // namespace qx::http::httputil
