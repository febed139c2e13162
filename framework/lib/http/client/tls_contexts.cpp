#include "framework/lib/http/client/tls_contexts.h"

#include "platform/net/addr.h"

namespace qx::http::detail {

Result<std::shared_ptr<net::TLSContext>> TLSContexts::For(const std::string& a) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = contexts_.find(a);
  if (it != contexts_.end()) return it->second;
  net::TLSConfig conf = base_ ? *base_ : net::TLSConfig();
  if (conf.server_name.empty()) {
    if (a.find(':') == std::string::npos) {
      conf.server_name = a;
    } else if (Result<std::pair<std::string, std::string>> hp = net::SplitHostPort(a)) {
      conf.server_name = hp->first;
    }
  }
  QX_ASSIGN_OR_RETURN(std::shared_ptr<net::TLSContext> ctx, net::TLSContext::NewClient(conf));
  contexts_.emplace(a, ctx);
  return ctx;
}

}  // namespace qx::http::detail
