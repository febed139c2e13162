#include "framework/core/conditions/ip.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "framework/core/errors/errors.h"
#include "platform/format/format.h"

namespace qx::conditions {

namespace {

bool ToCString(std::string_view text, char (&buf)[64]) {
  if (text.empty() || text.size() >= sizeof buf) return false;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return true;
}

bool PrefixEqual(const uint8_t* a, const uint8_t* b, int bits) {
  int full = bits / 8;
  if (std::memcmp(a, b, static_cast<size_t>(full)) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a[full] & mask) == (b[full] & mask);
}

}  // namespace

std::optional<IP> IP::Parse(std::string_view text) {
  char buf[64];
  if (!ToCString(text, buf)) return std::nullopt;
  IP ip;
  if (inet_pton(AF_INET, buf, ip.bytes.data() + 12) == 1) {
    ip.bytes[10] = ip.bytes[11] = 0xFF;
    ip.v4 = true;
    return ip;
  }
  if (inet_pton(AF_INET6, buf, ip.bytes.data()) != 1) return std::nullopt;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  ip.v4 = std::memcmp(ip.bytes.data(), kMapped, 12) == 0;
  return ip;
}

bool IP::IsLoopback() const {
  if (v4) return V4()[0] == 127;
  static const uint8_t kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(bytes.data(), kOne, 16) == 0;
}

bool IP::IsUnspecified() const {
  if (v4) return V4()[0] == 0 && V4()[1] == 0 && V4()[2] == 0 && V4()[3] == 0;
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

bool IP::IsMulticast() const { return v4 ? (V4()[0] & 0xF0) == 0xE0 : bytes[0] == 0xFF; }

bool IP::IsLinkLocalUnicast() const {
  if (v4) return V4()[0] == 169 && V4()[1] == 254;
  return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
}

bool IP::IsLinkLocalMulticast() const {
  if (v4) return V4()[0] == 224 && V4()[1] == 0 && V4()[2] == 0;
  return bytes[0] == 0xFF && (bytes[1] & 0x0F) == 0x02;
}

bool IP::IsInterfaceLocalMulticast() const {
  return !v4 && bytes[0] == 0xFF && (bytes[1] & 0x0F) == 0x01;
}

bool IP::IsBroadcast() const {
  return v4 && V4()[0] == 255 && V4()[1] == 255 && V4()[2] == 255 && V4()[3] == 255;
}

bool IP::IsGlobalUnicast() const {
  return !IsBroadcast() && !IsUnspecified() && !IsLoopback() && !IsMulticast() &&
         !IsLinkLocalUnicast();
}

bool IP::IsPrivate() const {
  if (v4) {
    const uint8_t* a = V4();
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
  }
  return bytes[0] == 0xFD;
}

Result<IPNet> IPNet::ParseCIDR(std::string_view text) {
  auto fail = [&] { return errors::Errorf("invalid CIDR address: %s", text); };
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return fail();
  std::optional<IP> ip = IP::Parse(text.substr(0, slash));
  std::string_view bits_text = text.substr(slash + 1);
  int bits = -1;
  auto [ptr, ec] = std::from_chars(bits_text.data(), bits_text.data() + bits_text.size(), bits);
  if (!ip || bits_text.empty() || ec != std::errc() || ptr != bits_text.data() + bits_text.size()) {
    return fail();
  }
  bool written_v4 = text.substr(0, slash).find(':') == std::string_view::npos;
  int max_bits = written_v4 ? 32 : 128;
  if (bits < 0 || bits > max_bits) return fail();
  IPNet net;
  net.addr_ = ip->bytes;
  if (ip->v4) {
    // A mapped address written in IPv6 form keeps the mask bits that fall on its IPv4 part.
    net.v4_ = true;
    net.bits_ = written_v4 ? bits : std::max(0, bits - 96);
  } else {
    net.bits_ = bits;
  }
  return net;
}

bool IPNet::Contains(const IP& ip) const {
  if (ip.v4 != v4_) return false;
  if (v4_) return PrefixEqual(ip.V4(), addr_.data() + 12, bits_);
  return PrefixEqual(ip.bytes.data(), addr_.data(), bits_);
}

namespace {

struct NamedClass {
  std::string_view name;
  bool (*contains)(const IP&);
};

// The fixed table of classes, made once.
constexpr NamedClass kClasses[] = {
    {"loopback", [](const IP& ip) { return ip.IsLoopback(); }},
    {"global_unicast", [](const IP& ip) { return ip.IsGlobalUnicast(); }},
    {"unicast", [](const IP& ip) { return ip.IsGlobalUnicast(); }},
    {"link_local_unicast", [](const IP& ip) { return ip.IsLinkLocalUnicast(); }},
    {"interface_local_multicast", [](const IP& ip) { return ip.IsInterfaceLocalMulticast(); }},
    {"link_local_multicast", [](const IP& ip) { return ip.IsLinkLocalMulticast(); }},
    {"multicast", [](const IP& ip) { return ip.IsMulticast(); }},
    {"unspecified", [](const IP& ip) { return ip.IsUnspecified(); }},
    {"private", [](const IP& ip) { return ip.IsPrivate(); }},
    {"public",
     [](const IP& ip) {
       return !ip.IsPrivate() && !ip.IsLoopback() && !ip.IsUnspecified() && !ip.IsBroadcast() &&
              !ip.IsLinkLocalUnicast() && !ip.IsLinkLocalMulticast() &&
              !ip.IsInterfaceLocalMulticast();
     }},
};

const NamedClass* FindClass(std::string_view name) {
  for (const NamedClass& c : kClasses) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

bool ClassContains(std::string_view name, const IP& ip) {
  const NamedClass* c = FindClass(name);
  return c && c->contains(ip);
}

bool KnownClass(std::string_view name) { return FindClass(name) != nullptr; }

}  // namespace qx::conditions
