#include "platform/net/addr.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <charconv>
#include <cstring>

namespace qx::net {

Result<Addr> Addr::FromIP(std::string_view ip, uint16_t port) {
  Addr a;
  std::string text(ip);
  std::string zone;
  if (size_t pct = text.find('%'); pct != std::string::npos) {
    zone = text.substr(pct + 1);
    text.resize(pct);
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage_);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage_);
  if (zone.empty() && inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    a.len_ = sizeof(sockaddr_in);
    return a;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    if (!zone.empty()) {
      unsigned idx = if_nametoindex(zone.c_str());
      if (idx == 0) {
        uint32_t n = 0;
        auto [p, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), n);
        if (ec != std::errc() || p != zone.data() + zone.size()) {
          return NewError("unknown IPv6 zone " + zone);
        }
        idx = n;
      }
      v6->sin6_scope_id = idx;
    }
    a.len_ = sizeof(sockaddr_in6);
    return a;
  }
  return NewError("invalid IP address " + std::string(ip));
}

Result<Addr> Addr::Parse(std::string_view ip_port) {
  QX_ASSIGN_OR_RETURN(auto parts, SplitHostPort(ip_port));
  QX_ASSIGN_OR_RETURN(uint16_t port, ParsePort(parts.second));
  return FromIP(parts.first, port);
}

Addr Addr::FromSockaddr(const sockaddr* sa, socklen_t len) {
  Addr a;
  if (len > 0 && static_cast<size_t>(len) <= sizeof(a.storage_) &&
      (sa->sa_family == AF_INET || sa->sa_family == AF_INET6)) {
    std::memcpy(&a.storage_, sa, len);
    a.len_ = len;
  }
  return a;
}

void Addr::ReadLocalOf(int fd) {
  len_ = sizeof storage_;
  if (getsockname(fd, &storage_.sa, &len_) != 0 || len_ > sizeof storage_ ||
      (family() != AF_INET && family() != AF_INET6)) {
    *this = Addr();
  }
}

uint16_t Addr::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  if (family() == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  }
  return 0;
}

Addr Addr::WithPort(uint16_t port) const {
  Addr a = *this;
  if (family() == AF_INET) reinterpret_cast<sockaddr_in*>(&a.storage_)->sin_port = htons(port);
  if (family() == AF_INET6) reinterpret_cast<sockaddr_in6*>(&a.storage_)->sin6_port = htons(port);
  return a;
}

std::string Addr::IP() const {
  char buf[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {0};
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, buf, sizeof buf);
    return buf;
  }
  if (family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage_);
    inet_ntop(AF_INET6, &v6->sin6_addr, buf, sizeof buf);
    std::string s = buf;
    if (v6->sin6_scope_id != 0) {
      char name[IF_NAMESIZE] = {0};
      s += '%';
      s += if_indextoname(v6->sin6_scope_id, name) ? name : std::to_string(v6->sin6_scope_id);
    }
    return s;
  }
  return "";
}

std::string Addr::ToString() const {
  if (empty()) return "<nil>";
  return JoinHostPort(IP(), std::to_string(port()));
}

bool operator==(const Addr& a, const Addr& b) {
  return a.len_ == b.len_ && std::memcmp(&a.storage_, &b.storage_, a.len_) == 0;
}

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  auto fail = [&](const char* why) { return NewError("address " + std::string(hp) + ": " + why); };
  size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host, port = hp.substr(colon + 1);
  if (!hp.empty() && hp[0] == '[') {
    size_t end = hp.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hp.size()) return fail("missing port in address");
    if (end + 1 != colon) return fail("unexpected ']' in address");
    host = hp.substr(1, end - 1);
  } else {
    host = hp.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
  }
  if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos ||
      port.find('[') != std::string_view::npos || port.find(']') != std::string_view::npos) {
    return fail("unexpected '[' or ']' in address");
  }
  return std::make_pair(std::string(host), std::string(port));
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string s;
  if (host.find(':') != std::string_view::npos) {
    s += '[';
    s += host;
    s += ']';
  } else {
    s += host;
  }
  s += ':';
  s += port;
  return s;
}

Result<uint16_t> ParsePort(std::string_view port) {
  uint32_t n = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || ec != std::errc() || p != port.data() + port.size() || n > 65535) {
    return NewError("invalid port " + std::string(port));
  }
  return static_cast<uint16_t>(n);
}

}  // namespace qx::net
