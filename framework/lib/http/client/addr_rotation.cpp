#include "framework/lib/http/client/addr_rotation.h"

namespace qx::http::detail {

std::string AddrRotation::Next() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!split_) {
    split_ = true;
    size_t start = 0;
    for (;;) {
      size_t comma = addr_.find(',', start);
      addrs_.push_back(addr_.substr(start, comma == std::string::npos ? comma : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (addrs_.size() == 1) return addrs_[0];
  std::string a = addrs_[idx_ % addrs_.size()];
  ++idx_;
  return a;
}

size_t AddrRotation::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return split_ ? addrs_.size() : 1;
}

}  // namespace qx::http::detail
