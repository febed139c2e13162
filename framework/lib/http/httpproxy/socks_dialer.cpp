// Our own SOCKS5 client (RFC 1928, user/password method of RFC 1929): CONNECT only.
#include <cstring>
#include <memory>
#include <string>

#include "framework/lib/http/httpproxy/proxy_dialer.h"
#include "platform/base/hex.h"
#include "platform/format/format.h"
#include "platform/io/io.h"
#include "platform/net/addr.h"

namespace qx::http::httpproxy {

namespace {

struct SocksConfig {
  std::string addr;
  std::string user;
  std::string password;
  bool auth = false;
};

Result<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      const int64_t v = HexPrefix(s.substr(i + 1), 2);
      if (v < 0) return NewError("proxy: invalid URL escape in user information");
      out.push_back(static_cast<char>(v));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

Result<SocksConfig> ParseSocksURL(std::string_view url) {
  size_t s = url.find("://");
  if (s == std::string_view::npos) return format::Errorf("proxy: invalid proxy URL %q", url);
  std::string_view scheme = url.substr(0, s);
  if (scheme != "socks5" && scheme != "socks5h") {
    return format::Errorf("proxy: unknown scheme: %s", scheme);
  }
  std::string_view rest = url.substr(s + 3);
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  SocksConfig c;
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view ui = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    size_t colon = ui.find(':');
    QX_ASSIGN_OR_RETURN(c.user, Unescape(ui.substr(0, colon)));
    if (colon != std::string_view::npos) {
      QX_ASSIGN_OR_RETURN(c.password, Unescape(ui.substr(colon + 1)));
    }
    c.auth = true;
    if (c.user.size() > 255 || c.password.size() > 255) {
      return NewError("proxy: user name or password too long for SOCKS5");
    }
  }
  if (rest.empty()) return format::Errorf("proxy: invalid proxy URL %q", url);
  c.addr.assign(rest);
  if (!net::SplitHostPort(c.addr)) c.addr.append(":1080");
  return c;
}

const char* ReplyText(unsigned char rep) {
  switch (rep) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return "unknown code";
  }
}

Error Handshake(net::Conn& c, const SocksConfig& cfg, std::string_view target) {
  QX_ASSIGN_OR_RETURN(auto hp, net::SplitHostPort(target));
  QX_ASSIGN_OR_RETURN(uint16_t port, net::ParsePort(hp.second));
  std::string greet =
      cfg.auth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  if (Result<size_t> w = c.Write(greet); !w) return w.error();
  char rep[2];
  QX_RETURN_IF_ERROR(io::ReadFull(c, rep));
  if (rep[0] != 5) return NewError("socks5: unexpected protocol version");
  if (static_cast<unsigned char>(rep[1]) == 0x02 && cfg.auth) {
    std::string a;
    a.push_back(1);
    a.push_back(static_cast<char>(cfg.user.size()));
    a += cfg.user;
    a.push_back(static_cast<char>(cfg.password.size()));
    a += cfg.password;
    if (Result<size_t> w = c.Write(a); !w) return w.error();
    char ar[2];
    QX_RETURN_IF_ERROR(io::ReadFull(c, ar));
    if (ar[1] != 0) return NewError("socks5: username/password authentication failed");
  } else if (rep[1] != 0) {
    return NewError("socks5: no acceptable authentication methods");
  }
  std::string req("\x05\x01\x00", 3);
  if (Result<net::Addr> ip = net::Addr::FromIP(hp.first, port)) {
    const sockaddr* sa = ip->sockaddr_ptr();
    if (ip->IsIPv4()) {
      req.push_back(1);
      req.append(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr),
                 4);
    } else {
      req.push_back(4);
      req.append(
          reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr), 16);
    }
  } else {
    if (hp.first.size() > 255) return NewError("socks5: host name too long");
    req.push_back(3);
    req.push_back(static_cast<char>(hp.first.size()));
    req += hp.first;
  }
  req.push_back(static_cast<char>(port >> 8));
  req.push_back(static_cast<char>(port & 0xff));
  if (Result<size_t> w = c.Write(req); !w) return w.error();
  char head[4];
  QX_RETURN_IF_ERROR(io::ReadFull(c, head));
  if (head[0] != 5) return NewError("socks5: unexpected protocol version");
  if (head[1] != 0) {
    return format::Errorf("socks connect tcp %s->%s: %s", cfg.addr, target,
                          ReplyText(static_cast<unsigned char>(head[1])));
  }
  size_t skip = 0;
  switch (head[3]) {
    case 1:
      skip = 4;
      break;
    case 4:
      skip = 16;
      break;
    case 3: {
      char len;
      QX_RETURN_IF_ERROR(io::ReadFull(c, std::span<char>(&len, 1)));
      skip = static_cast<unsigned char>(len);
      break;
    }
    default:
      return NewError("socks5: unknown address type in reply");
  }
  std::string rest(skip + 2, '\0');
  return io::ReadFull(c, rest);
}

}  // namespace

DialFunc SocksDialer(std::string_view proxy_url) {
  Result<SocksConfig> cfg = ParseSocksURL(proxy_url);
  if (!cfg) {
    Error err = cfg.error();
    return [err](std::string_view) -> Result<std::unique_ptr<net::Conn>> { return err; };
  }
  auto c = std::make_shared<SocksConfig>(std::move(*cfg));
  return [c](std::string_view target) -> Result<std::unique_ptr<net::Conn>> {
    const runtime::Time deadline = runtime::Now() + kDefaultDialTimeout;
    // The proxy is reached directly, over IPv6 as well as IPv4.
    QX_ASSIGN_OR_RETURN(std::unique_ptr<net::Conn> conn, DialDualStack(c->addr));
    (void)conn->SetDeadline(deadline);
    if (Error err = Handshake(*conn, *c, target)) {
      (void)conn->Close();
      return err;
    }
    (void)conn->SetDeadline(runtime::kNoDeadline);
    return conn;
  };
}

}  // namespace qx::http::httpproxy
