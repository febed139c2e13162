#include "tests/http/test_proxies.h"

#include <span>

#include "framework/lib/http/request.h"
#include "platform/io/io.h"
#include "platform/runtime/runtime.h"

namespace qx::testing {

// Relays bytes both ways until either side ends.
void Relay(std::shared_ptr<net::Conn> a, std::shared_ptr<net::Conn> b) {
  runtime::WaitGroup wg;
  auto pump = [&wg](std::shared_ptr<net::Conn> from, std::shared_ptr<net::Conn> to) {
    char buf[8192];
    for (;;) {
      Result<size_t> n = from->Read(buf);
      if (!n || !to->Write(std::string_view(buf, *n))) break;
    }
    (void)to->Close();
    (void)from->Close();
    wg.Done();
  };
  wg.Add(2);
  runtime::Spawn([&] { pump(a, b); });
  pump(b, a);
  wg.Wait();
}

Proxies::Proxies() {
  connect_ln_ = std::move(*net::Listener::Listen("127.0.0.1:0"));
  socks_ln_ = std::move(*net::Listener::Listen("127.0.0.1:0"));
  wg_.Add(2);
  runtime::Spawn([this] { AcceptLoop(connect_ln_.get(), true); });
  runtime::Spawn([this] { AcceptLoop(socks_ln_.get(), false); });
}

Proxies::~Proxies() {
  (void)connect_ln_->Close();
  (void)socks_ln_->Close();
  wg_.Wait();
}

void Proxies::AcceptLoop(net::Listener* ln, bool http) {
  runtime::WaitGroup conns;
  for (;;) {
    Result<std::unique_ptr<net::TCPConn>> c = ln->Accept();
    if (!c) break;
    std::shared_ptr<net::Conn> conn(std::move(*c));
    conns.Add(1);
    runtime::Spawn([this, conn, http, &conns] {
      if (http) {
        ServeConnect(conn);
      } else {
        ServeSocks(conn);
      }
      conns.Done();
    });
  }
  conns.Wait();
  wg_.Done();
}

void Proxies::ServeConnect(std::shared_ptr<net::Conn> c) {
  std::string head;
  char ch;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!c->Read(std::span<char>(&ch, 1))) return;
    head.push_back(ch);
  }
  const std::string auth = "Proxy-Authorization: Basic " + http::EncodeBase64("proxyuser:secret");
  if (head.find(auth) == std::string::npos) {
    refused++;
    (void)c->Write("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
    (void)c->Close();
    return;
  }
  std::string target = head.substr(8, head.find(' ', 8) - 8);
  Result<std::unique_ptr<net::TCPConn>> t = net::DialTCP(target);
  if (!t) {
    (void)c->Write("HTTP/1.1 502 Bad Gateway\r\n\r\n");
    return;
  }
  tunnels++;
  (void)c->Write("HTTP/1.1 200 Connection established\r\n\r\n");
  Relay(c, std::shared_ptr<net::Conn>(std::move(*t)));
}

void Proxies::ServeSocks(std::shared_ptr<net::Conn> c) {
  auto read = [&c](size_t n) {
    std::string s(n, '\0');
    return io::ReadFull(*c, s) ? std::string() : s;
  };
  std::string g = read(2);
  if (g.size() != 2) return;
  std::string methods = read(static_cast<unsigned char>(g[1]));
  if (methods.find('\x02') != std::string::npos) {
    (void)c->Write(std::string("\x05\x02", 2));
    std::string v = read(2);
    std::string user = read(static_cast<unsigned char>(v[1]));
    std::string pl = read(1);
    std::string pass = read(static_cast<unsigned char>(pl[0]));
    if (user != "su" || pass != "sp") {
      refused++;
      (void)c->Write(std::string("\x01\x01", 2));
      return;
    }
    (void)c->Write(std::string("\x01\x00", 2));
  } else if (socks_anonymous && methods.find('\x00') != std::string::npos) {
    (void)c->Write(std::string("\x05\x00", 2));
  } else {
    (void)c->Write(std::string("\x05\xff", 2));
    return;
  }
  std::string req = read(4);
  std::string host;
  if (req[3] == 1) {
    std::string a = read(4);
    host = std::to_string(static_cast<unsigned char>(a[0])) + "." +
           std::to_string(static_cast<unsigned char>(a[1])) + "." +
           std::to_string(static_cast<unsigned char>(a[2])) + "." +
           std::to_string(static_cast<unsigned char>(a[3]));
  } else if (req[3] == 3) {
    std::string l = read(1);
    host = read(static_cast<unsigned char>(l[0]));
  } else {
    return;
  }
  std::string p = read(2);
  int port = static_cast<unsigned char>(p[0]) * 256 + static_cast<unsigned char>(p[1]);
  Result<std::unique_ptr<net::TCPConn>> t = net::DialTCP(host + ":" + std::to_string(port));
  if (!t) {
    (void)c->Write(std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10));
    return;
  }
  tunnels++;
  (void)c->Write(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
  Relay(c, std::shared_ptr<net::Conn>(std::move(*t)));
}

}  // namespace qx::testing
