#include "framework/lib/statsd/client.h"

#include <mutex>
#include <vector>

#include "framework/lib/statsd/event/numbers.h"
#include "framework/lib/statsd/host.h"
#include "platform/net/dns.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"

namespace qx::statsd {

using net::kErrClosed;

const Error kErrNotConnected = NewError("cannot send stats, not connected to StatsD server");

std::string_view ProtocolName(Protocol p) { return p == Protocol::kTCP ? "tcp" : "udp"; }

Result<std::unique_ptr<net::Conn>> DialCollector(const net::Addr& addr, Protocol protocol,
                                                 runtime::Time deadline) {
  if (protocol == Protocol::kTCP) {
    QX_ASSIGN_OR_RETURN(std::unique_ptr<net::TCPConn> c, net::DialAddr(addr, deadline));
    return std::unique_ptr<net::Conn>(std::move(c));
  }
  QX_ASSIGN_OR_RETURN(std::unique_ptr<net::UDPConn> c, net::DialUDP(addr));
  return std::unique_ptr<net::Conn>(std::move(c));
}

namespace {

// The collector's address: the host looked up (IPv4 preferred, as collectors commonly
// listen on IPv4 only) with the port.
Result<net::Addr> Resolve(const std::string& address, runtime::Time deadline) {
  QX_ASSIGN_OR_RETURN(auto hp, net::SplitHostPort(address));
  Result<uint16_t> port = net::ParsePort(hp.second);
  if (!port) return NewError("address " + address + ": invalid port", port.error());
  QX_ASSIGN_OR_RETURN(std::vector<net::Addr> addrs, net::LookupIP(hp.first, deadline));
  if (addrs.empty()) return NewError("lookup " + hp.first + ": no address");
  for (const net::Addr& a : addrs) {
    if (a.IsIPv4()) return a.WithPort(*port);
  }
  return addrs.front().WithPort(*port);
}

}  // namespace

StatsdClient::StatsdClient(std::string address, std::string_view prefix, Dialer dialer)
    : addr_(std::move(address)), prefix_(ReplaceHost(prefix)), dialer_(std::move(dialer)) {}

StatsdClient::~StatsdClient() {
  if (conn_) (void)conn_->Close();
}

Protocol StatsdClient::protocol() const {
  std::lock_guard<runtime::Mutex> lock(mu_);
  return wanted_;
}

Error StatsdClient::Dial(Protocol protocol) {
  std::lock_guard<runtime::Mutex> lock(mu_);
  wanted_ = protocol;
  const runtime::Time deadline = runtime::Now() + kDialTimeout;
  if (!resolved_) {
    Result<net::Addr> a = Resolve(addr_, deadline);
    if (!a) return a.error();
    resolved_ = *a;
  }
  Result<std::unique_ptr<net::Conn>> c = dialer_(*resolved_, protocol, deadline);
  if (!c) {
    resolved_.reset();  // the collector may have moved: look it up again next time
    return c.error();
  }
  if (conn_) (void)conn_->Close();
  conn_ = std::move(*c);
  closed_ = false;
  tcp_ = protocol == Protocol::kTCP;
  broken_ = false;
  return Error();
}

Error StatsdClient::CreateSocket() { return Dial(Protocol::kUDP); }
Error StatsdClient::CreateTCPSocket() { return Dial(Protocol::kTCP); }

Error StatsdClient::Connect() {
  Protocol p;
  {
    std::lock_guard<runtime::Mutex> lock(mu_);
    // A collector sends nothing on a stream, so input waiting there is its end (it closed or
    // restarted): a write now would be taken by the system and lost in the reset.
    if (conn_ && !broken_ && tcp_ && conn_->InputPending()) broken_ = true;
    if (conn_ && !broken_) return Error();
    p = wanted_;
  }
  return Dial(p);
}

Error StatsdClient::Close() {
  std::lock_guard<runtime::Mutex> lock(mu_);
  if (!conn_) return closed_ ? kErrClosed : Error();
  Error err = conn_->Close();
  // The socket goes now rather than when the client goes: a client kept by a process-wide
  // registry would otherwise outlive the runtime that owns the descriptor.
  conn_.reset();
  closed_ = true;
  return err;
}

Error StatsdClient::WriteLocked(std::string_view data, size_t* sent) {
  size_t ignored = 0;
  if (sent == nullptr) sent = &ignored;
  *sent = 0;
  if (!conn_) return closed_ ? kErrClosed : kErrNotConnected;
  (void)conn_->SetWriteDeadline(runtime::Now() + kWriteTimeout);
  Result<size_t> n = conn_->WriteCounted(data, *sent);
  if (!n) {
    broken_ = true;
    resolved_.reset();
    return n.error();
  }
  return Error();
}

template <class F>
Error StatsdClient::WriteLine(std::string_view name, F&& value) {
  std::string line = prefix_;
  AppendReplacingHost(line, name, HostName());
  line.push_back(':');
  value(line);
  std::lock_guard<runtime::Mutex> lock(mu_);
  if (tcp_) line.push_back('\n');
  return WriteLocked(line);
}

namespace {

// The value text of one line: an optional sign, the number, the type suffix.
auto IntValue(int64_t v, std::string_view suffix, bool plus = false) {
  return [=](std::string& out) {
    if (plus) out.push_back('+');
    event::AppendInt(out, v);
    out.append(suffix);
  };
}
auto RealValue(double v, std::string_view suffix, bool plus = false) {
  return [=](std::string& out) {
    if (plus) out.push_back('+');
    event::AppendReal(out, v);
    out.append(suffix);
  };
}

}  // namespace

Error StatsdClient::Incr(std::string_view name, int64_t value) {
  if (value == 0) return Error();
  return WriteLine(name, IntValue(value, "|c"));
}

Error StatsdClient::Decr(std::string_view name, int64_t value) {
  if (value == 0) return Error();
  return WriteLine(name, IntValue(-value, "|c"));
}

Error StatsdClient::Timing(std::string_view name, int64_t value) {
  return WriteLine(name, IntValue(value, "|ms"));
}

Error StatsdClient::PrecisionTiming(std::string_view name, runtime::Duration span) {
  return WriteLine(name, [span](std::string& out) {
    event::AppendMillis(out, span);
    out.append("|ms");
  });
}

Error StatsdClient::Gauge(std::string_view name, int64_t value) {
  if (value < 0) (void)WriteLine(name, IntValue(0, "|g"));
  return WriteLine(name, IntValue(value, "|g"));
}

Error StatsdClient::GaugeDelta(std::string_view name, int64_t value) {
  return WriteLine(name, IntValue(value, "|g", value >= 0));
}

Error StatsdClient::FGauge(std::string_view name, double value) {
  if (value < 0) (void)WriteLine(name, IntValue(0, "|g"));
  return WriteLine(name, RealValue(value, "|g"));
}

Error StatsdClient::FGaugeDelta(std::string_view name, double value) {
  return WriteLine(name, RealValue(value, "|g", value >= 0));
}

Error StatsdClient::Absolute(std::string_view name, int64_t value) {
  return WriteLine(name, IntValue(value, "|a"));
}

Error StatsdClient::FAbsolute(std::string_view name, double value) {
  return WriteLine(name, RealValue(value, "|a"));
}

Error StatsdClient::Total(std::string_view name, int64_t value) {
  return WriteLine(name, IntValue(value, "|t"));
}

Error StatsdClient::SendEvent(const event::Event& e) {
  std::lock_guard<runtime::Mutex> lock(mu_);
  if (!conn_) return closed_ ? kErrClosed : kErrNotConnected;
  std::string line;
  for (const std::string& stat : e.Stats()) {
    line.assign(prefix_);
    AppendReplacingHost(line, stat, HostName());
    if (tcp_) line.push_back('\n');
    QX_RETURN_IF_ERROR(WriteLocked(line));
  }
  return Error();
}

Packer StatsdClient::NewPacker() const {
  std::lock_guard<runtime::Mutex> lock(mu_);
  return Packer(prefix_, tcp_ ? "\n" : "");
}

Error StatsdClient::SendEvents(const EventTable& events) {
  Packer packer = NewPacker();
  packer.AddEvents(events);
  std::deque<std::string> packets = packer.Take();
  return WritePackets(packets);
}

Error StatsdClient::WritePackets(std::deque<std::string>& packets) {
  std::lock_guard<runtime::Mutex> lock(mu_);
  if (!conn_) return closed_ ? kErrClosed : kErrNotConnected;
  while (!packets.empty()) {
    std::string& packet = packets.front();
    size_t sent = 0;
    if (Error err = WriteLocked(packet, &sent)) {
      // The lines that went out whole are not written again. A line cut part way is kept
      // whole: its piece ends the broken stream without a line end, which the collector
      // never takes for a line, and the line starts the next connection.
      const size_t cut = sent == 0 ? std::string::npos : packet.rfind('\n', sent - 1);
      if (cut != std::string::npos) packet.erase(0, cut + 1);
      return err;
    }
    packets.pop_front();
  }
  return Error();
}

}  // namespace qx::statsd
