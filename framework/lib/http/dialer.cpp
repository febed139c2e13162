#include "framework/lib/http/dialer.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "framework/lib/http/client_errors.h"
#include "framework/lib/http/process_state.h"
#include "platform/base/text_hash.h"
#include "platform/net/dns.h"
#include "platform/net/tcp.h"
#include "platform/runtime/runtime.h"
#include "platform/runtime/semaphore.h"

namespace qx::http {

namespace detail {

struct AddrEntry {
  std::vector<net::Addr> addrs;
  std::atomic<uint32_t> idx{0};
  std::atomic<int32_t> pending{0};
  runtime::Time resolved;
};

struct DialerState {
  std::mutex mu;
  bool started = false;  // slot queue and cache default made
  bool cleaner_running = false;
  std::unique_ptr<runtime::Semaphore> slots;
  runtime::Duration cache_duration{0};
  // Key: the address text followed by "|4" (IPv4 only) or "|6" (both families).
  TextHashMap<std::shared_ptr<AddrEntry>> cache;
};

}  // namespace detail

namespace {

void CleanCache(const std::shared_ptr<detail::DialerState>& st) {
  struct Guard {
    detail::DialerState* s;
    ~Guard() {
      std::lock_guard<std::mutex> lock(s->mu);
      s->cleaner_running = false;
    }
  } guard{st.get()};
  for (;;) {
    runtime::Sleep(std::chrono::seconds(1));
    std::lock_guard<std::mutex> lock(st->mu);
    const runtime::Time now = runtime::Now();
    for (auto it = st->cache.begin(); it != st->cache.end();) {
      if (now - it->second->resolved > 2 * st->cache_duration) {
        it = st->cache.erase(it);
      } else {
        ++it;
      }
    }
  }
}

Result<std::vector<net::Addr>> Resolve(std::string_view addr, bool dual_stack, Resolver* resolver,
                                       runtime::Time deadline) {
  QX_ASSIGN_OR_RETURN(auto hp, net::SplitHostPort(addr));
  QX_ASSIGN_OR_RETURN(uint16_t port, net::ParsePort(hp.second));
  std::vector<net::Addr> found;
  if (resolver != nullptr) {
    QX_ASSIGN_OR_RETURN(found, resolver->LookupIPAddr(hp.first, deadline));
  } else {
    QX_ASSIGN_OR_RETURN(found, net::LookupIP(hp.first, deadline, false));
  }
  std::vector<net::Addr> out;
  for (const net::Addr& a : found) {
    if (dual_stack || a.IsIPv4()) out.push_back(a.WithPort(port));
  }
  if (out.empty()) return kErrNoDNSEntries;
  return out;
}

}  // namespace

TCPDialer::TCPDialer() : st_(std::make_shared<detail::DialerState>()) {}
TCPDialer::~TCPDialer() = default;

size_t TCPDialer::CacheSize() const {
  std::lock_guard<std::mutex> lock(st_->mu);
  return st_->cache.size();
}

Result<std::unique_ptr<net::Conn>> TCPDialer::Dial(std::string_view addr) {
  return DoDial(addr, false, kDefaultDialTimeout);
}
Result<std::unique_ptr<net::Conn>> TCPDialer::DialTimeout(std::string_view addr,
                                                          runtime::Duration timeout) {
  return DoDial(addr, false, timeout);
}
Result<std::unique_ptr<net::Conn>> TCPDialer::DialDualStack(std::string_view addr) {
  return DoDial(addr, true, kDefaultDialTimeout);
}
Result<std::unique_ptr<net::Conn>> TCPDialer::DialDualStackTimeout(std::string_view addr,
                                                                   runtime::Duration timeout) {
  return DoDial(addr, true, timeout);
}

Result<std::unique_ptr<net::Conn>> TCPDialer::DoDial(std::string_view addr, bool dual_stack,
                                                     runtime::Duration timeout) {
  detail::DialerState& st = *st_;
  bool start_cleaner = false;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    if (!st.started) {
      st.started = true;
      if (Concurrency > 0) st.slots = std::make_unique<runtime::Semaphore>(Concurrency);
      if (DNSCacheDuration <= runtime::Duration(0)) DNSCacheDuration = std::chrono::minutes(1);
      st.cache_duration = DNSCacheDuration;
    }
    if (!st.cleaner_running && runtime::InTask()) {
      st.cleaner_running = true;
      start_cleaner = true;
    }
  }
  if (start_cleaner) {
    std::shared_ptr<detail::DialerState> keep = st_;
    runtime::Spawn([keep] { CleanCache(keep); });
  }
  // The deadline covers the lookup as well as the connect.
  const runtime::Time deadline = runtime::Now() + timeout;
  if (timeout <= runtime::Duration(0)) return kErrDialTimeout;

  // The cached answer, refreshed by exactly one caller once stale.
  std::string key(addr);
  key.append(dual_stack ? "|6" : "|4");
  std::shared_ptr<detail::AddrEntry> entry;
  {
    std::lock_guard<std::mutex> lock(st.mu);
    auto it = st.cache.find(key);
    if (it != st.cache.end()) entry = it->second;
  }
  if (entry && runtime::Now() - entry->resolved > st.cache_duration) {
    int32_t zero = 0;
    if (entry->pending.compare_exchange_strong(zero, 1)) {
      std::shared_ptr<detail::AddrEntry> stale = entry;
      entry.reset();
      Result<std::vector<net::Addr>> addrs = Resolve(addr, dual_stack, Resolver.get(), deadline);
      if (!addrs) {
        stale->pending.store(0);
        if (addrs.error() == runtime::kErrTimeout) return kErrDialTimeout;
        return addrs.error();
      }
      auto fresh = std::make_shared<detail::AddrEntry>();
      fresh->addrs = std::move(*addrs);
      fresh->resolved = runtime::Now();
      fresh->idx.store(stale->idx.load());
      std::lock_guard<std::mutex> lock(st.mu);
      st.cache[key] = fresh;
      entry = fresh;
    }
  }
  if (!entry) {
    Result<std::vector<net::Addr>> addrs = Resolve(addr, dual_stack, Resolver.get(), deadline);
    if (!addrs) {
      if (addrs.error() == runtime::kErrTimeout) return kErrDialTimeout;
      return addrs.error();
    }
    auto fresh = std::make_shared<detail::AddrEntry>();
    fresh->addrs = std::move(*addrs);
    fresh->resolved = runtime::Now();
    std::lock_guard<std::mutex> lock(st.mu);
    st.cache[key] = fresh;
    entry = fresh;
  }
  const uint32_t start = entry->idx.fetch_add(1) + 1;
  const size_t n = entry->addrs.size();
  Error last;
  for (size_t i = 0; i < n; ++i) {
    const net::Addr& a = entry->addrs[(start + i) % n];
    const runtime::Time now = runtime::Now();
    if (deadline <= now) return kErrDialTimeout;
    if (st.slots) {
      if (!st.slots->TryAcquire() && !st.slots->Acquire(deadline)) return kErrDialTimeout;
    }
    Result<std::unique_ptr<net::TCPConn>> c = net::DialAddr(a, deadline, LocalAddr);
    if (st.slots) st.slots->Release();
    if (c) return std::unique_ptr<net::Conn>(std::move(*c));
    if (runtime::Now() >= deadline || runtime::IsTimeout(c.error())) return kErrDialTimeout;
    last = c.error();
  }
  return last;
}

TCPDialer& DefaultDialer() {
  static TCPDialer* d = [] {
    auto* t = new TCPDialer();
    t->Concurrency = 1000;
    return t;
  }();
  return *d;
}

Result<std::unique_ptr<net::Conn>> Dial(std::string_view addr) {
  return DefaultDialer().Dial(addr);
}
Result<std::unique_ptr<net::Conn>> DialTimeout(std::string_view addr, runtime::Duration timeout) {
  return DefaultDialer().DialTimeout(addr, timeout);
}
Result<std::unique_ptr<net::Conn>> DialDualStack(std::string_view addr) {
  return DefaultDialer().DialDualStack(addr);
}
Result<std::unique_ptr<net::Conn>> DialDualStackTimeout(std::string_view addr,
                                                        runtime::Duration timeout) {
  return DefaultDialer().DialDualStackTimeout(addr, timeout);
}

std::unique_ptr<runtime::Timer> AcquireTimer(runtime::Duration d) {
  std::optional<std::unique_ptr<runtime::Timer>> idle = detail::Timers().Take();
  if (!idle) return std::make_unique<runtime::Timer>(runtime::NewTimer(d));
  if ((*idle)->Reset(d)) throw Panic("BUG: active timer trapped into initTimer()");
  return std::move(*idle);
}

void ReleaseTimer(std::unique_ptr<runtime::Timer> t) {
  if (!t) return;
  if (!t->Stop()) (void)t->C().TryRecv();
  detail::Timers().Give(std::move(t));
}

bool IsConnectionReset(const Error& err) { return net::IsConnectionReset(err); }

}  // namespace qx::http
