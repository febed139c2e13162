// StatsdClient: one connection to a statsd collector, a metric-name prefix, and the
// operations that write metric lines on it.
//
//   auto client = std::make_shared<StatsdClient>("localhost:8125", "app.%HOST%.");
//   if (Error err = client->CreateSocket()) ...      // UDP; CreateTCPSocket for TCP
//   client->Incr("request.total", 3);                // "app.<host>.request.total:3|c"
//
// - Lines: the prefix (its first "%HOST%" replaced by the host name when the client is
//   made), the name (its first "%HOST%" replaced likewise), ":", the value in the
//   operation's form; prefix and name are never read as format texts. Over TCP every write
//   ends with "\n" so that the collector can split the stream into lines.
// - One write is one datagram over UDP. Without a connection the operations fail with
//   kErrNotConnected; otherwise with the write's error.
// - Dialing: the collector's host is looked up once and the address kept; it is looked up
//   again only after a dial or a write failed. Looking up and connecting are bounded by
//   kDialTimeout, and every write by kWriteTimeout, so a stalled collector cannot hold the
//   caller for long. A failed write marks the connection broken: Connect dials again.
// - Close closes the connection: later writes fail with the closed connection's error
//   (net::kErrClosed) until a socket is created again; the socket itself is released at once.
// - Concurrency: every operation may be called from any task or thread; the connection is
//   guarded by one task mutex (a writer may park on a full TCP socket while holding it).
// - Connections are made through a Dialer (DialCollector by default), which tests replace.
// - Logger prints to standard output with the prefix "[StatsdClient] " and the local date and
//   time; the client's own operations never write to it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/lib/statsd/event/event.h"
#include "framework/lib/statsd/logger.h"
#include "framework/lib/statsd/packer.h"
#include "platform/base/error.h"
#include "platform/base/result.h"
#include "platform/net/addr.h"
#include "platform/net/conn.h"
#include "platform/runtime/mutex.h"
#include "platform/runtime/time.h"

namespace qx::statsd {

// "cannot send stats, not connected to StatsD server".
extern const Error kErrNotConnected;

inline constexpr runtime::Duration kDialTimeout = std::chrono::seconds(5);
inline constexpr runtime::Duration kWriteTimeout = std::chrono::seconds(5);

enum class Protocol { kUDP, kTCP };
// "udp" or "tcp".
std::string_view ProtocolName(Protocol p);

// Makes a connection to the collector's resolved address, done by the deadline.
using Dialer = std::function<Result<std::unique_ptr<net::Conn>>(
    const net::Addr& addr, Protocol protocol, runtime::Time deadline)>;
// A real UDP (net::DialUDP) or TCP (net::DialAddr) connection.
Result<std::unique_ptr<net::Conn>> DialCollector(const net::Addr& addr, Protocol protocol,
                                                 runtime::Time deadline);

class StatsdClient {
 public:
  // address is "host:port"; nothing is dialed yet.
  StatsdClient(std::string address, std::string_view prefix, Dialer dialer = DialCollector);
  ~StatsdClient();
  StatsdClient(const StatsdClient&) = delete;
  StatsdClient& operator=(const StatsdClient&) = delete;

  // Lines about the client, for whoever holds it.
  std::shared_ptr<statsd::Logger> Logger = NewStdoutLogger("[StatsdClient] ");

  // The collector's address.
  const std::string& String() const { return addr_; }
  // The prefix, "%HOST%" already replaced.
  const std::string& prefix() const { return prefix_; }
  // The protocol asked for last (by CreateSocket or CreateTCPSocket, even one that failed;
  // UDP before any): the one Connect dials with.
  Protocol protocol() const;

  // Opens a new connection (UDP / TCP) and installs it, closing the previous one. On
  // failure the dial error is returned and the client stays as it was.
  Error CreateSocket();
  Error CreateTCPSocket();
  // Dials again with the current protocol when there is no usable connection (none yet, the
  // last write failed, or a TCP collector has closed its end); does nothing when the
  // connection is usable.
  Error Connect();
  // Closes the connection (no error when there is none).
  Error Close();

  // Single lines; a value of 0 sends nothing for Incr and Decr.
  Error Incr(std::string_view name, int64_t value);
  Error Decr(std::string_view name, int64_t value);
  Error Timing(std::string_view name, int64_t value);
  Error PrecisionTiming(std::string_view name, runtime::Duration span);
  // A negative gauge first sends name:0|g (its result ignored), then the value.
  Error Gauge(std::string_view name, int64_t value);
  Error GaugeDelta(std::string_view name, int64_t value);
  Error FGauge(std::string_view name, double value);
  Error FGaugeDelta(std::string_view name, double value);
  Error Absolute(std::string_view name, int64_t value);
  Error FAbsolute(std::string_view name, double value);
  Error Total(std::string_view name, int64_t value);

  // Each line of the event's Stats, as one write each; stops at the first failure.
  Error SendEvent(const event::Event& e);
  // The lines of every event, packed (packer.h).
  Error SendEvents(const EventTable& events);
  // A packer with this client's prefix and line ending.
  Packer NewPacker() const;
  // Writes packets from the front, removing each one once written; on a failure the
  // failed packet and those after it stay, less the lines of it that went out whole.
  Error WritePackets(std::deque<std::string>& packets);

 private:
  Error Dial(Protocol protocol);
  // Writes name's line: prefix, name, ":", then the value text made by `value`.
  template <class F>
  Error WriteLine(std::string_view name, F&& value);
  // Under mu_: one write on the connection; `sent`, when given, is set to the bytes of
  // data that went out (a failed write on a stream may have sent part).
  Error WriteLocked(std::string_view data, size_t* sent = nullptr);

  const std::string addr_;
  const std::string prefix_;
  const Dialer dialer_;
  mutable runtime::Mutex mu_;  // guards everything below
  std::unique_ptr<net::Conn> conn_;
  Protocol wanted_ = Protocol::kUDP;   // what Connect dials
  bool tcp_ = false;                   // conn_ is a TCP stream: lines end with "\n"
  bool broken_ = false;                // the last write on conn_ failed
  bool closed_ = false;                // Close ended the last connection
  std::optional<net::Addr> resolved_;  // the looked-up address, kept until a failure
};

}  // namespace qx::statsd
