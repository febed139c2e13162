#include "framework/lib/http/httpproxy/prefix_conn.h"

#include <cstring>

namespace qx::http::httpproxy::detail {

Result<size_t> PrefixConn::Read(std::span<char> buf) {
  if (off_ < prefix_.size()) {
    if (buf.empty()) return size_t{0};
    size_t n = std::min(buf.size(), prefix_.size() - off_);
    std::memcpy(buf.data(), prefix_.data() + off_, n);
    off_ += n;
    if (off_ == prefix_.size()) {
      prefix_.clear();
      prefix_.shrink_to_fit();
      off_ = 0;
    }
    return n;
  }
  return c_->Read(buf);
}

std::unique_ptr<net::Conn> WithPrefix(std::unique_ptr<net::Conn> c, std::string_view prefix) {
  if (prefix.empty()) return c;
  return std::make_unique<PrefixConn>(std::move(c), prefix);
}

}  // namespace qx::http::httpproxy::detail
