// Conn: one bidirectional byte stream with absolute deadlines, whatever carries it (TCP,
// TLS over another Conn, in-memory pipes of other packages).
//
// Deadlines are absolute monotonic times, sticky until changed; kNoDeadline (the zero time)
// means none. Setting one costs no system call. An operation whose deadline passes while it
// waits fails with the timeout value (IsTimeout); bytes already transferred stay transferred.
// A Conn may be read by one task while another writes (TLS connections excepted: one task at
// a time); Close may be called from any task and wakes both.
#pragma once

#include <cstddef>
#include <span>

#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/io/io.h"
#include "platform/net/addr.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/time.h"

namespace qx::net {

using runtime::kNoDeadline;
using runtime::Time;

// The process-wide timeout value ("i/o timeout"), shared with the runtime.
inline const Error& kErrTimeout = runtime::kErrTimeout;
// Use of a connection after Close ("use of closed file or network connection").
inline const Error& kErrClosed = runtime::kErrClosed;

// True when err, or an error it wraps, is the timeout value: the runtime's one test.
using runtime::IsTimeout;
// True when err, or an error it wraps, is a reset or broken connection (ECONNRESET, EPIPE).
bool IsConnectionReset(const Error& err) noexcept;
// True when err, or an error it wraps, says the process or the system has no file descriptor
// left (EMFILE, ENFILE).
bool IsDescriptorShortage(const Error& err) noexcept;

class Conn : public io::Reader, public io::Writer {
 public:
  ~Conn() override = default;

  // Reads up to buf.size() bytes; io::kEOF at the end of the stream.
  Result<size_t> Read(std::span<char> buf) override = 0;
  using io::Writer::Write;
  // Writes all of data or fails.
  Result<size_t> Write(std::span<const char> data) override = 0;
  // Write that also sets `sent` to the bytes of data that went out: all of them on success;
  // on a failure those transferred before it (a stream cut by its write deadline has sent
  // part). The default, for connections whose failed write sends nothing (a datagram), says 0.
  virtual Result<size_t> WriteCounted(std::span<const char> data, size_t& sent);
  // Closes the connection; kErrClosed when closed already.
  virtual Error Close() = 0;

  // Deadlines; they fail only on a closed connection.
  virtual Error SetReadDeadline(Time t) = 0;
  virtual Error SetWriteDeadline(Time t) = 0;
  Error SetDeadline(Time t) {
    QX_RETURN_IF_ERROR(SetReadDeadline(t));
    return SetWriteDeadline(t);
  }

  virtual Addr LocalAddr() const = 0;
  virtual Addr RemoteAddr() const = 0;
  virtual bool IsTLS() const { return false; }

  // True when bytes or the end of the stream (or an error) wait to be read, or the
  // connection is closed: told at once, nothing waited for and nothing taken. False when
  // nothing waits, or when the connection cannot tell without reading (the default).
  virtual bool InputPending() { return false; }
};

namespace detail {

// A deadline kept in an atomic count by the socket connections, and back (0 = none).
inline int64_t ToCount(Time t) { return t.time_since_epoch().count(); }
inline Time FromCount(int64_t c) { return Time(runtime::Duration(c)); }
// The local address of socket fd; empty when the system does not say.
Addr LocalOf(int fd);

}  // namespace detail

}  // namespace qx::net
