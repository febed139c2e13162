#include "framework/lib/http/client.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/lib/http/client/bufio_pools.h"
#include "framework/lib/http/client/host_dial.h"
#include "framework/lib/http/client_errors.h"
#include "framework/lib/http/message_io.h"
#include "platform/base/text_hash.h"
#include "platform/runtime/read_mostly_mutex.h"
#include "platform/runtime/runtime.h"

namespace qx::http {

namespace detail {

using HostMap = TextHashMap<std::shared_ptr<HostClient>>;

// The generations of every client's maps come from one count, so that no two states, a
// dropped one and a new one at its address among them, ever share one.
uint64_t NextGeneration() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Read by every request and changed only when a host is added or dropped: readers take the
// shared side of mu, changes the exclusive side.
struct ClientState {
  runtime::ReadMostlyMutex mu;
  HostMap maps[2];  // [0] "http", [1] "https"
  bool cleaner_running[2] = {false, false};
  runtime::Duration cleaner_period[2];
  std::shared_ptr<BufioPools> pools = std::make_shared<BufioPools>();
  // Moves on whenever a HostClient is dropped from a map (changed under the exclusive side):
  // while it stands still, every HostClient a memo found is still in its map.
  uint64_t generation = NextGeneration();
};

namespace {

void MapCleaner(const std::shared_ptr<ClientState>& st, int which) {
  struct Guard {
    ClientState* s;
    int which;
    ~Guard() {
      if (s == nullptr) return;
      std::lock_guard<runtime::ReadMostlyMutex> lock(s->mu);
      s->cleaner_running[which] = false;
    }
  } guard{st.get(), which};
  for (;;) {
    runtime::Duration period;
    {
      std::lock_guard<runtime::ReadMostlyMutex> lock(st->mu);
      HostMap& m = st->maps[which];
      for (auto it = m.begin(); it != m.end();) {
        HostClient& hc = *it->second;
        if (hc.ConnsCount() == 0 && hc.PendingClientRequests() == 0) {
          it = m.erase(it);
          st->generation = NextGeneration();
        } else {
          ++it;
        }
      }
      if (m.empty()) {
        st->cleaner_running[which] = false;
        guard.s = nullptr;
        return;
      }
      period = st->cleaner_period[which];
    }
    runtime::Sleep(period);
  }
}

}  // namespace
}  // namespace detail

Client::Client() : st_(std::make_shared<detail::ClientState>()) {}
Client::~Client() = default;

size_t Client::HostClientCount(bool tls) const {
  std::lock_guard<std::mutex> lock(st_->mu.Shared());
  return st_->maps[tls ? 1 : 0].size();
}

void Client::CloseIdleConnections() {
  std::lock_guard<std::mutex> lock(st_->mu.Shared());
  for (detail::HostMap& m : st_->maps) {
    for (auto& [host, hc] : m) hc->CloseIdleConnections();
  }
}

Error Client::Do(Request& req, Response& resp) { return Send(req, resp, nullptr, false); }

Error Client::Do(Request& req, Response& resp, HostMemo& memo, bool resp_reset) {
  return Send(req, resp, &memo, resp_reset);
}

Error Client::Send(Request& req, Response& resp, HostMemo* memo, bool resp_reset) {
  URI& uri = req.ParsedURI();
  bool is_tls;
  if (uri.IsHTTPS()) {
    is_tls = true;
  } else if (uri.IsHTTP()) {
    is_tls = false;
  } else {
    return UnsupportedProtocolError(uri.Scheme());
  }
  std::string_view host = uri.Host();
  // A request without a host would otherwise be sent to ":80", the local machine.
  if (host.empty()) return kErrMissingHost;
  const int which = is_tls ? 1 : 0;
  // The map cleaner drops a HostClient only while no call is in flight on it, and this call
  // is counted under the lock, so the plain pointer stays valid until the count drops.
  HostClient* hc = nullptr;
  {
    std::lock_guard<std::mutex> lock(st_->mu.Shared());
    if (!st_->cleaner_running[which]) {
      // The map cleaner has ended: the map is changed below.
    } else if (memo != nullptr && memo->generation_ == st_->generation && memo->which_ == which &&
               memo->host_ == host) {
      // Nothing was dropped since the memo was made: its HostClient is still the host's.
      hc = memo->hc_;
      hc->pending_client_requests_.Add(1);
    } else {
      detail::HostMap& m = st_->maps[which];
      auto it = m.find(host);
      if (it != m.end()) {
        hc = it->second.get();
        hc->pending_client_requests_.Add(1);
        if (memo != nullptr) memo->Set(st_->generation, which, host, hc);
      }
    }
  }
  // A new host, or the map cleaner has ended: both change the map.
  if (hc == nullptr) {
    QX_ASSIGN_OR_RETURN(hc, AddHostClient(host, is_tls, memo));
  }
  Error err = hc->Send(req, resp, resp_reset);
  hc->pending_client_requests_.Add(-1);
  return err;
}

Result<HostClient*> Client::AddHostClient(std::string_view host, bool is_tls, HostMemo* memo) {
  const int which = is_tls ? 1 : 0;
  HostClient* hc = nullptr;
  bool start_cleaner = false;
  {
    std::lock_guard<runtime::ReadMostlyMutex> lock(st_->mu);
    detail::HostMap& m = st_->maps[which];
    auto it = m.find(host);
    if (it != m.end()) {
      hc = it->second.get();
    } else {
      auto made = std::make_shared<HostClient>();
      static_cast<ClientSettings&>(*made) = static_cast<const ClientSettings&>(*this);
      made->Addr.assign(host);
      detail::AddMissingPort(made->Addr, is_tls);
      made->IsTLS = is_tls;
      made->MaxConns = MaxConnsPerHost;
      made->UseSharedPools(st_->pools);
      if (ConfigureClient) {
        if (Error err = ConfigureClient(*made)) return err;
      }
      (void)made->ConnsCount();  // the state is made before other tasks can see the HostClient
      hc = made.get();
      m.emplace(std::string(host), std::move(made));
      runtime::Duration period = MaxIdleConnDuration;
      period =
          std::clamp<runtime::Duration>(period, std::chrono::seconds(1), std::chrono::seconds(10));
      st_->cleaner_period[which] = period;
    }
    if (!st_->cleaner_running[which]) {
      st_->cleaner_running[which] = true;
      start_cleaner = true;
    }
    hc->pending_client_requests_.Add(1);
    if (memo != nullptr) memo->Set(st_->generation, which, host, hc);
  }
  if (start_cleaner) {
    std::shared_ptr<detail::ClientState> st = st_;
    runtime::Spawn([st, which] { detail::MapCleaner(st, which); });
  }
  return hc;
}

Error Client::DoTimeout(Request& req, Response& resp, runtime::Duration timeout) {
  req.SetTimeout(timeout > runtime::Duration(0) ? timeout : runtime::Duration(0));
  return Send(req, resp, nullptr, false);
}

Error Client::DoTimeout(Request& req, Response& resp, runtime::Duration timeout, HostMemo& memo,
                        bool resp_reset) {
  req.SetTimeout(timeout > runtime::Duration(0) ? timeout : runtime::Duration(0));
  return Send(req, resp, &memo, resp_reset);
}

}  // namespace qx::http
