#include "framework/lib/http/host_client.h"

#include "framework/lib/http/client/bufio_pools.h"
#include "framework/lib/http/client/host_state.h"
#include "framework/lib/http/client_errors.h"
#include "framework/lib/http/request_response_pool.h"
#include "platform/io/io.h"

namespace qx::http {

HostClient::HostClient() = default;
HostClient::~HostClient() = default;

void HostClient::UseSharedPools(std::shared_ptr<detail::BufioPools> pools) {
  shared_pools_ = std::move(pools);
}

detail::HostState* HostClient::State() {
  if (detail::HostState* st = ready_.load(std::memory_order_acquire)) return st;
  // Many tasks may make the first call at once.
  std::call_once(init_, [this] {
    Init();
    ready_.store(st_.get(), std::memory_order_release);
  });
  return st_.get();
}

void HostClient::Init() {
  detail::HostSettings set;
  set.cfg = static_cast<const ClientSettings&>(*this);
  set.addr = Addr;
  set.is_tls = IsTLS;
  set.max_conns = MaxConns > 0 ? MaxConns : 512;
  set.secure_error_log_message = SecureErrorLogMessage;
  set.transport = Transport;
  if (!Name.empty()) {
    set.client_name = Name;
    set.has_client_name = true;
  } else if (!NoDefaultUserAgentHeader) {
    set.client_name = "httpclient";
    set.has_client_name = true;
  }
  if (MaxIdleConnDuration > runtime::Duration(0)) set.idle_limit = MaxIdleConnDuration;
  st_ = std::make_shared<detail::HostState>(
      std::move(set), shared_pools_ ? shared_pools_ : std::make_shared<detail::BufioPools>());
}

Error HostClient::Do(Request& req, Response& resp) { return Send(req, resp, false); }

Error HostClient::Send(Request& req, Response& resp, bool resp_reset) {
  return State()->Do(req, resp, MaxIdemponentCallAttempts > 0 ? MaxIdemponentCallAttempts : 5,
                     resp_reset);
}

Error HostClient::Do(Request& req, Response* resp) {
  if (resp != nullptr) return Do(req, *resp);
  RequestResponsePool& pool = LibraryRequestResponsePool();
  std::unique_ptr<Response> r = pool.AcquireResponse();
  Error err = Do(req, *r);
  pool.ReleaseResponse(std::move(r));
  return err;
}

Error HostClient::DoTimeout(Request& req, Response& resp, runtime::Duration timeout) {
  req.SetTimeout(timeout > runtime::Duration(0) ? timeout : runtime::Duration(0));
  return Do(req, resp);
}

int HostClient::ConnsCount() { return State()->ConnsCount(); }

int HostClient::IdleConnsCount() { return static_cast<int>(State()->idle.Size()); }

void HostClient::CloseIdleConnections() { State()->CloseIdleConns(); }

int HostClient::PendingRequests() { return static_cast<int>(State()->pending_requests.Sum()); }

uint32_t HostClient::LastUseTime() {
  return State()->last_use_time.load(std::memory_order_relaxed);
}

}  // namespace qx::http
