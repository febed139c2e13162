#include "framework/lib/statsd/test_collectors.h"

#include "platform/runtime/runtime.h"

namespace qx::statsd::testing {
namespace {

// Rounds of the scheduler a reader waits for data that loopback delivers at once.
constexpr int kRounds = 20000;

}  // namespace

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

UdpCollector::UdpCollector() {
  auto c = net::ListenUDP("127.0.0.1:0");
  if (!c) throw Panic("listen udp: " + std::string(c.error().Message()));
  conn_ = std::move(*c);
}

std::vector<std::string> UdpCollector::Datagrams(size_t want) { return Receive(want, false); }

std::vector<std::string> UdpCollector::Lines(size_t want) { return Receive(want, true); }

std::vector<std::string> UdpCollector::Receive(size_t want, bool lines) {
  std::vector<std::string> out;
  char buf[4096];
  for (int round = 0; round < kRounds; ++round) {
    // A deadline that has passed: take what is there without waiting.
    (void)conn_->SetReadDeadline(runtime::Now());
    Result<size_t> n = conn_->Read(buf);
    if (n) {
      std::string d(buf, *n);
      if (!lines) {
        out.push_back(std::move(d));
        continue;
      }
      for (std::string& l : SplitLines(d)) out.push_back(std::move(l));
      continue;
    }
    if (out.size() >= want) break;
    runtime::Yield();
  }
  return out;
}

TcpCollector::TcpCollector(const std::string& address) {
  auto l = net::Listener::Listen(address);
  if (!l) throw Panic("listen tcp: " + std::string(l.error().Message()));
  listener_ = std::move(*l);
}

void TcpCollector::Poll() {
  char buf[4096];
  for (;;) {
    if (!conn_) {
      auto c = listener_->Accept(runtime::Now());
      if (!c) return;
      conn_ = std::move(*c);
      ++accepted_;
    }
    (void)conn_->SetReadDeadline(runtime::Now());
    Result<size_t> n = conn_->Read(buf);
    if (!n) {
      if (runtime::IsTimeout(n.error())) return;
      // The end of this connection: a piece without its line end is no line.
      if (!partial_.empty()) pieces_.push_back(std::move(partial_));
      partial_.clear();
      conn_.reset();
      continue;
    }
    partial_.append(buf, *n);
    size_t end;
    while ((end = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
  }
}

std::vector<std::string> TcpCollector::Lines(size_t want) {
  for (int round = 0; round < kRounds; ++round) {
    Poll();
    if (lines_.size() >= want && round > 0) break;
    runtime::Yield();
  }
  return lines_;
}

void TcpCollector::DropConnection() {
  Poll();
  if (conn_) (void)conn_->Close();
  conn_.reset();
}

}  // namespace qx::statsd::testing
