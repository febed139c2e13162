#include "framework/core/util/net/proxy_env.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <optional>

#include "framework/core/errors/errors.h"
#include "framework/core/util/net/url.h"
#include "framework/core/util/strings.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"
#include "platform/net/addr.h"
#include "platform/process/environ.h"

namespace qx::util {

namespace {

struct IP {
  int family = 0;
  std::array<uint8_t, 16> bytes{};
  size_t size() const { return family == AF_INET ? 4 : 16; }
};

std::optional<IP> ParseIP(std::string_view text) {
  std::string s(text);
  IP ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.family = AF_INET6;
    // An IPv4-mapped address compares as the IPv4 address.
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(ip.bytes.data(), kMapped, 12) == 0) {
      std::memmove(ip.bytes.data(), ip.bytes.data() + 12, 4);
      ip.family = AF_INET;
    }
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const IP& ip) {
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  static constexpr uint8_t kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.bytes.data(), kOne, 16) == 0;
}

// Whether ip lies in the block "address/bits".
bool InCIDR(const IP& ip, std::string_view cidr) {
  const size_t slash = cidr.find('/');
  std::optional<IP> net = ParseIP(cidr.substr(0, slash));
  if (!net || net->family != ip.family) return false;
  int bits = 0;
  std::string_view digits = cidr.substr(slash + 1);
  if (digits.empty() || digits.size() > 3) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
  }
  if (bits > static_cast<int>(ip.size()) * 8) return false;
  for (int i = 0; i < bits; ++i) {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (i % 8));
    if ((ip.bytes[i / 8] & bit) != (net->bytes[i / 8] & bit)) return false;
  }
  return true;
}

bool Excluded(std::string_view no_proxy, const std::string& host, const std::string& port) {
  const std::optional<IP> host_ip = ParseIP(host);
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    if (comma == std::string_view::npos) comma = no_proxy.size();
    std::string entry = ToLower(TrimSpaces(no_proxy.substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (host_ip && InCIDR(*host_ip, entry)) return true;
      continue;
    }
    std::string entry_host = entry;
    if (auto parts = net::SplitHostPort(entry); parts && !parts->second.empty()) {
      if (parts->second != port) continue;
      entry_host = parts->first;
    }
    if (std::optional<IP> ip = ParseIP(entry_host)) {
      if (host_ip && ip->family == host_ip->family &&
          std::memcmp(ip->bytes.data(), host_ip->bytes.data(), ip->size()) == 0) {
        return true;
      }
      continue;
    }
    if (entry_host.starts_with("*.")) entry_host.erase(0, 1);
    if (entry_host.starts_with(".")) {
      if (host.ends_with(entry_host)) return true;
      continue;
    }
    if (host == entry_host || (host.size() > entry_host.size() && host.ends_with(entry_host) &&
                               host[host.size() - entry_host.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

std::string FirstSet(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    std::optional<std::string> v = process::Getenv(name);
    if (v && !v->empty()) return *v;
  }
  return {};
}

}  // namespace

qx::Result<std::string> ProxyFromEnvironment(std::string_view scheme, std::string_view host,
                                             std::string_view port) {
  const std::string lower_scheme = ToLower(scheme);
  std::string proxy;
  if (lower_scheme == "https") {
    proxy = FirstSet({"HTTPS_PROXY", "https_proxy"});
  } else if (lower_scheme == "http") {
    proxy = process::Getenv("REQUEST_METHOD") ? FirstSet({"http_proxy"})
                                              : FirstSet({"HTTP_PROXY", "http_proxy"});
  }
  if (proxy.empty()) return std::string();

  const std::string lower_host = ToLower(host);
  if (lower_host == "localhost") return std::string();
  if (std::optional<IP> ip = ParseIP(lower_host); ip && IsLoopback(*ip)) return std::string();
  std::string effective_port(port);
  if (effective_port.empty()) effective_port = lower_scheme == "https" ? "443" : "80";
  if (Excluded(FirstSet({"NO_PROXY", "no_proxy"}), lower_host, effective_port)) {
    return std::string();
  }

  const size_t sep = proxy.find("://");
  if (sep == std::string::npos) return "http://" + proxy;
  const std::string proxy_scheme = ToLower(std::string_view(proxy).substr(0, sep));
  if (proxy_scheme != "http" && proxy_scheme != "https" && proxy_scheme != "socks5" &&
      proxy_scheme != "socks5h") {
    return errors::Errorf("invalid proxy address %q: unsupported scheme %q",
                          MaskURLCredentials(proxy), proxy_scheme);
  }
  return proxy;
}

}  // namespace qx::util
