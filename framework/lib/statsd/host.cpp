#include "framework/lib/statsd/host.h"

#include <unistd.h>

#include <climits>

namespace qx::statsd {

const std::string& HostName() {
  static const std::string name = [] {
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
    return std::string(buf);
  }();
  return name;
}

void AppendReplacingHost(std::string& out, std::string_view text, std::string_view host) {
  const size_t at = text.find(kHostPlaceholder);
  if (at == std::string_view::npos) {
    out.append(text);
    return;
  }
  out.append(text.substr(0, at)).append(host).append(text.substr(at + kHostPlaceholder.size()));
}

std::string ReplaceHost(std::string_view text) {
  std::string out;
  AppendReplacingHost(out, text, HostName());
  return out;
}

}  // namespace qx::statsd
