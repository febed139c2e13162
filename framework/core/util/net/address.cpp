#include "framework/core/util/net/address.h"

#include "platform/log/log.h"
#include "platform/net/addr.h"

namespace qx::util {

namespace {

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, start)) {
    out.append(s.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace

std::string GetSafetyInternalAddress(std::string_view address, const InterfaceSource& source) {
  if (address.find("::") != std::string_view::npos || address.find(':') == std::string_view::npos) {
    return std::string(address);
  }
  const size_t first_colon = address.find(':');
  if (address.substr(0, first_colon) != "0.0.0.0") return std::string(address);
  qx::Result<std::string> ip = GetIntranetIP(source);
  if (!ip) {
    // The host part goes: ":port" names the port and leaves the host to the reader.
    log::Warnf("no intranet address for %s, dropping its host: %v", address, ip.error());
    return std::string(address.substr(first_colon));
  }
  return *ip + std::string(address.substr(first_colon));
}

std::string UnifyLocalAddress(std::string_view address) {
  for (std::string_view local : {"localhost", "[::1]", "::1"}) {
    if (address.find(local) != std::string_view::npos) {
      return ReplaceAll(address, local, "127.0.0.1");
    }
  }
  return std::string(address);
}

bool IsLocalAddress(const std::vector<std::string>& addresses,
                    const std::vector<std::string>& local_prefixes) {
  for (const std::string& address : addresses) {
    if (UnifyLocalAddress(address) == "127.0.0.1" || address == "0.0.0.0") continue;
    for (const std::string& prefix : local_prefixes) {
      if (address.starts_with(prefix)) return true;
    }
  }
  return false;
}

bool HasDomainSuffix(std::string_view host, const std::vector<std::string>& domains) {
  std::string bare(host);
  if (qx::Result<std::pair<std::string, std::string>> parts = net::SplitHostPort(host)) {
    bare = parts->first;
  }
  for (const std::string& domain : domains) {
    if (host == domain || bare == domain) return true;
    if (bare.size() > domain.size() && bare.ends_with(domain) &&
        bare[bare.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace qx::util
