// The client TLS contexts of one host, one per address, made at the first dial of each.
// Internal to the client. Safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/result.h"
#include "platform/net/tls.h"

namespace qx::http::detail {

class TLSContexts {
 public:
  // `base`: the template of the settings (none: verification against the system trust
  // store). An address's context verifies the address's host name unless the template names
  // a server.
  explicit TLSContexts(std::shared_ptr<const net::TLSConfig> base) : base_(std::move(base)) {}

  Result<std::shared_ptr<net::TLSContext>> For(const std::string& addr);

 private:
  const std::shared_ptr<const net::TLSConfig> base_;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<net::TLSContext>> contexts_;
};

}  // namespace qx::http::detail
